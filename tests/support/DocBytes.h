// Object documents built byte by byte, for the reader's tests and the
// fuzzer's corpus: every version's layout, both byte orders, and damage the
// library's writer never produces (wrong counts, foreign class ids).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ovtest::docbytes {

inline constexpr uint32_t kOBJD = 0x4F424A44;
inline constexpr uint32_t kIIII = 0x49494949;
inline constexpr uint32_t kMMMM = 0x4D4D4D4D;
inline constexpr uint32_t kIFFD = 0x49464644;
inline constexpr uint32_t kSEQD = 0x53455144;

struct Bytes {
    std::vector<uint8_t> b;
    bool big = false;  // multi-byte values most significant byte first
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void un(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) u8(v >> (8 * (big ? n - 1 - i : i)));
    }
    void u16(uint32_t v) { un(v, 2); }
    void u32(uint32_t v) { un(v, 4); }
    void str(const char* t) {
        u16(static_cast<uint32_t>(std::strlen(t)));
        for (const char* p = t; *p; ++p) u8(static_cast<uint8_t>(*p));
    }
    void add(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
};

// A graph node: a value and two references as record numbers (0 for none).
struct Node {
    int32_t value;
    uint32_t a, b;
};

struct Record {
    uint32_t classID;
    std::vector<uint8_t> body;
};

inline constexpr int32_t kDefault = INT32_MIN;

struct DocSpec {
    int version = 4;
    bool domainBig = false;         // byte order of the domain header
    uint32_t order = kIIII;         // the records' order (version 4 only)
    int32_t rootNumber = kDefault;  // N by default
    int32_t count = kDefault;       // the number of records by default
};

// Before version 4 the records are big-endian whatever the domain header says.
inline bool RecordsBig(const DocSpec& d) { return d.version < 4 || d.order == kMMMM; }

// Version 1 stores record numbers as narrow as the count allows.
inline int IdSizeFor(int version, size_t count) {
    if (version >= 2) return 4;
    return count < 256 ? 1 : count < 65536 ? 2 : 4;
}

// A node's body: class mark (version 1), Long value, two references; the
// tags (class mark 2, end mark 3) from version 3 on.
inline std::vector<uint8_t> NodeBody(const Node& n, int version, int idSize, bool big) {
    Bytes x;
    x.big = big;
    if (version >= 3) x.u8(2);
    x.u8(1);
    x.u32(static_cast<uint32_t>(n.value));
    x.un(n.a, idSize);
    x.un(n.b, idSize);
    if (version >= 3) x.u8(3);
    return x.b;
}

inline std::vector<Record> NodeRecords(const DocSpec& d, const std::vector<Node>& nodes, uint32_t classID) {
    std::vector<Record> records;
    const int idSize = IdSizeFor(d.version, nodes.size());
    for (const Node& n : nodes) records.push_back({classID, NodeBody(n, d.version, idSize, RecordsBig(d))});
    return records;
}

// Domain header, kind header, document header, then the records (root last).
inline std::vector<uint8_t> BuildDoc(const DocSpec& d, const std::vector<Record>& records) {
    Bytes x;
    x.big = d.domainBig;
    x.str("Domain");
    x.u32(kOBJD);
    x.str("AObjDoc");
    const int32_t n = d.count == kDefault ? static_cast<int32_t>(records.size()) : d.count;
    x.u8(static_cast<uint32_t>(d.version));
    x.str("2026/01/02 03:04:05");
    x.u32(static_cast<uint32_t>(n));
    if (d.version >= 2) x.u32(static_cast<uint32_t>(d.rootNumber == kDefault ? n : d.rootNumber));
    if (d.version >= 4) {
        x.u32(d.order);
        x.big = d.order != kIIII;
        x.u32(0x11111111);  // uid.high
        x.u32(0x22222222);  // uid.low
        x.u32(0x54595045);  // 'TYPE'
        x.u32(0x43524541);  // 'CREA'
        x.str("creator version text 30 chars.");
        for (int i = 0; i < 4; ++i) x.u32(0);
    }
    x.big = RecordsBig(d);
    for (const Record& r : records) {
        x.u32(r.classID);
        x.u32(static_cast<uint32_t>(r.body.size()));
        x.add(r.body);
    }
    return x.b;
}

// B (leaf), A -> B and root, root -> A and B: a shared object and a cycle.
inline const std::vector<Node> kThree = {{3, 0, 0}, {2, 1, 3}, {1, 2, 1}};

// levels sequential domains, each the whole of section 0 of the one before
// and holding no other section; the innermost holds an IFF document with a
// null root.
inline std::vector<uint8_t> NestedSeqDomains(int levels, bool big = false) {
    constexpr uint32_t kHeader = 25;  // domain header, "ASeqDomain", version
    Bytes x;
    x.big = big;
    for (int i = 0; i < levels; ++i) {
        x.str("Domain");
        x.u32(kSEQD);
        x.str("ASeqDomain");
        x.u8(1);
    }
    x.str("Domain");
    x.u32(kIFFD);
    x.u32(0);
    x.u32(0);
    // Offsets are the level's own: its section 0 starts behind its header.
    uint32_t inner = 20;
    for (int i = 0; i < levels; ++i) {
        const uint32_t dir = kHeader + inner + 4;
        x.u32(kHeader);  // the back pointer
        x.u32(2);
        x.u32(kHeader);
        x.u32(dir);
        x.u32(dir);
        inner = dir + 16;
    }
    return x.b;
}

}  // namespace ovtest::docbytes
