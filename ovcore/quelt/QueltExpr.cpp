// The expression evaluator of the command language: a recursive descent
// over the token stream that computes as it parses. Its stream is saved and
// restored around each evaluation, so a function that runs a command inside
// an expression leaves the outer parse as it was.
#include "ovcore/quelt/QueltExpr.h"

#include <cstdint>
#include <string>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"
#include "ovcore/quelt/internal/QueltProgram.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::QueltOpText;
using ovcore::detail::QueltParmText;
using ovcore::detail::QueltStream;
using ovcore::detail::QueltTokenStream;
using ovcore::detail::QueltValueHolder;

namespace {

// One static stream serves nested evaluations too. StreamScope resets its current token but not
// its depth, so an expression run from within a function call goes on counting from the depth of
// the expression that called it.
QueltTokenStream& TS() { return QueltStream(); }
int32_t Cur() { return TS().cur.id; }

bool IsMulOp(int32_t t) { return t == xprMul || t == xprDiv || t == xprMod; }
bool IsAddOp(int32_t t) { return t == xprAdd || t == xprSub; }
bool IsConcatOp(int32_t t) { return t == xprConcat || t == xprConcatSpace; }
// A range test on token numbers: it holds as long as the relational tokens stay contiguous from
// xprLt to xprContains. The range takes in the text tests IS IN, IS NOT IN and CONTAINS, which
// therefore share this precedence level.
bool IsRelOp(int32_t t) { return t >= xprLt && t <= xprContains; }
bool IsEqOp(int32_t t) { return t == xprEq || t == xprNe || t == xprIs; }
bool IsAndOp(int32_t t) { return t == xprAnd; }
bool IsOrOp(int32_t t) { return t == xprOr; }

// Declared ahead because parentheses, prefix operators and function arguments start again at the
// lowest precedence level, which makes the descent recursive.
void ParseOr(value_t* v);

[[noreturn]] void RaiseArgType(const char* op, const value_t* v) {
    +XError("OVT_ARGTYPE", "str token", op, "str type", typeToString(v->type), 0);
    // Not reached once +XError has raised; it keeps the [[noreturn]] promise, which callers rely
    // on by having no return after the call.
    throw 0;
}
[[noreturn]] void RaiseMismatched(const char* op) {
    +XError("OVT_MISMATCHED_ARGS", "str token", op, 0);
    throw 0;
}
[[noreturn]] void RaiseUnimplemented(const char* op) {
    +XError("OVT_UNIMPLEMENTED", "str token", op, 0);
    throw 0;
}

// Releases the old value first, so a caller must have finished reading the text of v. Passing the
// test as the argument b is enough, since it is computed before the body runs.
void SetBoolean(value_t* v, bool b) {
    ReleaseValue(v);
    v->type = valBoolean;
    v->longVal = b ? 1 : 0;
}

// There is no short circuit: both operands have been evaluated by now, so an error in the right
// one is raised even when the left one decides the result. A wrong left type raises OVT_ARGTYPE, a
// wrong right type OVT_MISMATCHED_ARGS.
void ApplyLogical(int32_t op, value_t* l, const value_t* r) {
    if (l->type != valBoolean) RaiseArgType(QueltOpText(op), l);
    if (r->type != valBoolean) RaiseMismatched(QueltOpText(op));
    const bool a = l->longVal != 0, b = r->longVal != 0;
    SetBoolean(l, op == xprOr ? (a || b) : (a && b));
}

int CompareValues(const value_t* l, const value_t* r, int32_t op) {
    // Types must match exactly, with no promotion between numbers: comparing integer 1 with double
    // 1.0 raises OVT_CMP_TYPE instead of answering equal.
    if (l->type != r->type)
        +XError("OVT_CMP_TYPE", "str fromType", typeToString(l->type), "str toType", typeToString(r->type),
                0);
    switch (l->type) {
        case valString: return CIstrcmp(l->text ? *l->text : "", r->text ? *r->text : "");
        case valBoolean:
        case valInteger: return l->longVal < r->longVal ? -1 : (l->longVal > r->longVal ? 1 : 0);
        case valDouble: return l->dblVal < r->dblVal ? -1 : (l->dblVal > r->dblVal ? 1 : 0);
        case valTimecode:
            // Frame counts are compared only within one format; with differing formats even = and
            // <> raise instead of answering unequal.
            if (!ovcore::detail::QtcSameFormat(l->tcVal, r->tcVal)) RaiseUnimplemented(QueltOpText(op));
            return ovcore::detail::QtcCompare(l->tcVal, r->tcVal);
        default: return 0;
    }
}

void ApplyComparison(int32_t op, value_t* l, const value_t* r) {
    const int c = CompareValues(l, r, op);
    bool b = false;
    switch (op) {
        case xprEq:
        case xprIs: b = c == 0; break;
        case xprNe: b = c != 0; break;
        case xprLt: b = c < 0; break;
        case xprLe: b = c <= 0; break;
        case xprGt: b = c > 0; break;
        // What remains here is >=, because ApplyBinary sends the text tests of the same token
        // range to ApplyStringOp first.
        default: b = c >= 0; break;
    }
    SetBoolean(l, b);
}

// Both operands are turned into strings in place, so numbers can be joined or searched as text.
// The pointers a and b are taken after that, since coercion may replace the text they point into.
void ApplyStringOp(int32_t op, value_t* l, value_t* r) {
    CoerceValue(l, valString);
    CoerceValue(r, valString);
    const char* a = l->text ? *l->text : "";
    const char* b = r->text ? *r->text : "";
    using ovcore::detail::QueltContainsText;
    switch (op) {
        // The left operand is sought in the right one, so the arguments are swapped compared with
        // CONTAINS: "cat" IS IN "concat" searches "concat" for "cat".
        case xprIsIn: SetBoolean(l, QueltContainsText(b, a)); return;
        case xprIsNotIn: SetBoolean(l, !QueltContainsText(b, a)); return;
        case xprContains: SetBoolean(l, QueltContainsText(a, b)); return;
        default: {
            std::string joined(a);
            if (op == xprConcatSpace) joined += ' ';
            joined += b;
            value_t n = QueltStringValue(joined.data(), joined.size());
            // a points into the text of l, so l may be released only after joined and the new
            // value n hold their own copy.
            ReleaseValue(l);
            *l = n;
        }
    }
}

// Takes the result in 64 bits so that the range can be tested before narrowing: 2147483647 + 1
// arrives as 2147483648 and raises. It releases nothing, so v must not own a text when it comes
// here.
void SetInteger(value_t* v, int64_t n) {
    if (n < INT32_MIN || n > INT32_MAX) +XError("OVT_OVERFLOW", 0);
    v->type = valInteger;
    v->longVal = static_cast<int32_t>(n);
}

// The left timecode is moved by a number of frames: an integer on the right counts as frames, a
// timecode of the same format gives its own frame count. The format of the left operand is kept.
void ApplyTimecode(int32_t op, value_t* l, const value_t* r) {
    if (op != xprAdd && op != xprSub) RaiseUnimplemented(QueltOpText(op));
    int64_t frames = 0;
    if (r->type == valTimecode) {
        if (!ovcore::detail::QtcSameFormat(l->tcVal, r->tcVal)) RaiseUnimplemented(QueltOpText(op));
        frames = r->tcVal.frames;
    } else if (r->type == valInteger) {
        frames = r->longVal;
    } else {
        RaiseMismatched(QueltOpText(op));
    }
    // Subtraction becomes an addition of negated frames. The count is 64 bits wide, so negating an
    // integer operand of -2147483648 does not overflow.
    if (op == xprSub) frames = -frames;
    if (!ovcore::detail::QtcAddFrames(l->tcVal, frames, &l->tcVal)) +XError("OVT_OVERFLOW", 0);
}

void Negate(value_t* v) {
    // Widened before the sign changes: -2147483648 becomes 2147483648, which SetInteger refuses
    // with OVT_OVERFLOW instead of wrapping.
    if (v->type == valInteger)
        SetInteger(v, -static_cast<int64_t>(v->longVal));
    else if (v->type == valDouble)
        v->dblVal *= -1.0;
    else if (v->type == valTimecode)
        RaiseUnimplemented("-");
    else
        RaiseArgType("-", v);
}

void ApplyInteger(int32_t op, value_t* l, const value_t* r) {
    if (l->type != valInteger) RaiseArgType(QueltOpText(op), l);
    if (r->type != valInteger) RaiseMismatched(QueltOpText(op));
    // With 64-bit operands the sum, the difference and the product of two 32-bit values are exact,
    // so SetInteger sees the true result.
    const int64_t a = l->longVal, b = r->longVal;
    switch (op) {
        case xprAdd: SetInteger(l, a + b); return;
        case xprSub: SetInteger(l, a - b); return;
        case xprMul: SetInteger(l, a * b); return;
        default:
            if (b == 0) +XError("OVT_DIVIDE_ZERO", 0);
            // Both "/" and DIV arrive as xprDiv, so integers divide to an integer, truncated
            // toward zero: 7 / 2 gives 3, -7 / 2 gives -3 and -7 MOD 2 gives -1. -2147483648 / -1
            // ends in SetInteger's overflow error.
            SetInteger(l, op == xprMod ? a % b : a / b);
    }
}

// A binary operator of numbers or timecodes (r null: unary minus).
void ApplyArithmetic(int32_t op, value_t* l, value_t* r) {
    if (!r) return Negate(l);
    // Only the left operand selects timecode arithmetic: timecode + 5 works, while 5 + timecode
    // goes on to ApplyInteger and raises OVT_MISMATCHED_ARGS.
    if (l->type == valTimecode) return ApplyTimecode(op, l, r);
    const bool dbl = l->type == valDouble || r->type == valDouble;
    // One double is enough to make the operation a double one: 3 * 0.5 coerces 3 to 3.0 and gives
    // 1.5. MOD has no double form and falls through to the error below.
    if (dbl && op != xprMod) {
        CoerceValue(l, valDouble);
        CoerceValue(r, valDouble);
        const double a = l->dblVal, b = r->dblVal;
        l->dblVal = op == xprAdd ? a + b : op == xprSub ? a - b : op == xprMul ? a * b : a / b;
        return;
    }
    if (dbl) RaiseUnimplemented(QueltOpText(op));
    ApplyInteger(op, l, r);
}

// Counts one level for the lifetime of a ParseUnary call, the point through which nested
// parentheses, prefix operators and calls pass. With the count at kQueltMaxDepth the next level
// raises before it is counted.
struct DepthGuard {
    DepthGuard() {
        if (TS().depth >= kQueltMaxDepth) +XError("OVT_RECURSION", 0);
        ++TS().depth;
    }
    ~DepthGuard() { --TS().depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    // Made before the body runs: a refusal of either leaves nothing counted.
    ovcore::detail::QueltStackLevel stackLevel_;
};

void EvaluateFunctionArgument(size_t declared, size_t given, parm_t* record) {
    // Tested before the argument is parsed, so a surplus argument is refused without being
    // evaluated and without any function inside it being run.
    if (given >= declared)
        +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start ? TS().start : "").c_str(), 0);
    record->name[0] = '\0';
    record->value = QueltEmptyValue();
    QueltValueHolder h;
    // A comma belongs to no operator level, so the parse stops at it or at the closing parenthesis
    // and leaves that token current for the caller.
    ParseOr(&h.v);
    if (dbgTestFlag(QueltDebugSubsystem(), 2)) cprintf("Argument = '%s'\n", ValueText(&h.v).c_str());
    record->value = h.Take();
}

// Releases the argument records filled so far when the call does not happen.
struct ArgRecords {
    // Left uninitialized: just the first count records are valid. The readers therefore raise
    // count after EvaluateFunctionArgument has returned, and a raise in between frees the earlier
    // records alone.
    parm_t records[kQueltMaxArgs];
    short count = 0;
    ArgRecords() = default;
    ArgRecords(const ArgRecords&) = delete;
    ArgRecords& operator=(const ArgRecords&) = delete;
    ~ArgRecords() { FreeArgs(records, count); }
};

// Whether a function call begins here: "the" and a word (past "the"), or a
// word before "(".
bool AtFunctionCall(bool theForm) {
    if (theForm) {
        // Moving past "the" cannot be undone here, so this form is committed: whatever follows is
        // either a word or an error, and false is answered only in the other form.
        AdvanceToken();
        if (Cur() != xprSymbol)
            +XError("OVT_UNKNOWN_FUNCTION", "str function", QueltParmText(TokenText(&TS().cur)).c_str(), 0);
        return true;
    }
    token peek = ovcore::detail::QueltEmptyToken();
    // Lexes the following token without moving the stream, so a plain word is still current when
    // the answer is false. The peeked token may own a text and is released here.
    PeekNextToken(&peek);
    const bool call = peek.id == xprLparen;
    ovcore::detail::QueltReleaseToken(&peek);
    return call;
}

// "the <name> [of <argument>]": the argument is due when the function's
// resource has a syntax.
void ReadTheArgument(const std::string& name, Function_t** resource, size_t declared, ArgRecords* args) {
    char theSyntax[] = "TheSyntax";
    if (!resource || !tmpRHGetBitfield((*resource)->data, tmpOvFnTemplate, theSyntax, 0))
        +XError("OVT_THE_DISALLOWED", "str name", name.c_str(), 0);
    char syntax[256] = "";
    char field[] = "syntax";
    tmpRHGetString((*resource)->data, tmpOvFnTemplate, field, 0, syntax, sizeof syntax);
    syntax[255] = '\0';
    // Without a syntax no "of" is read and no argument is stored; if the definition declares
    // parameters, CallFunction then raises OVT_TOO_FEW_PARMS.
    if (!syntax[0]) return;
    if (!TokenIsWord(&TS().cur, "of")) +XError("OVT_MISSING_OF", "str name", name.c_str(), 0);
    AdvanceToken();
    EvaluateFunctionArgument(declared, static_cast<size_t>(args->count), &args->records[args->count]);
    ++args->count;
}

// "(<argument>, ...)": the arguments up to the ")" and past it.
void ReadListArguments(size_t declared, ArgRecords* args) {
    if (declared > 0) {
        while (Cur() != xprRparen) {
            // Must come before the record's address is formed, since declared may exceed the fixed
            // size of the array.
            if (args->count == kQueltMaxArgs)
                +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start).c_str(), 0);
            EvaluateFunctionArgument(declared, static_cast<size_t>(args->count), &args->records[args->count]);
            ++args->count;
            // The comma is skipped when present but not demanded, so (1 2) yields two arguments
            // just as (1, 2) does.
            if (Cur() == xprComma) AdvanceToken();
        }
    } else if (Cur() != xprRparen) {
        +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start).c_str(), 0);
    }
    AdvanceToken();  // ")"
}

bool CallFunction(value_t* out) {
    const bool theForm = TokenIsWord(&TS().cur, "the");
    if (!AtFunctionCall(theForm)) return false;
    // A function may do anything: a line that calls one is not prepared,
    // and the lines the function runs report to no recorder of this line.
    if (ovcore::detail::MatchRecorder* r = ovcore::detail::ActiveRecorder()) r->NoteFunctionCall();
    const ovcore::detail::RecorderScope noRecorder(nullptr);
    // Copied because AdvanceToken releases the current token and its text, while the name is
    // needed for the lookup and the later errors.
    const std::string name = TS().cur.value.text ? *TS().cur.value.text : "";
    if (name.size() > 255) +XError("OVT_UNKNOWN_FUNCTION", "str function", QueltParmText(name).c_str(), 0);
    AdvanceToken();
    if (!theForm) AdvanceToken();  // "("
    Function_t** resource = nullptr;
    CallDef** def = nullptr;
    LookupFunction(name.c_str(), &resource, &def);
    if (!def) +XError("OVT_UNKNOWN_FUNCTION", "str function", name.c_str(), 0);
    const size_t declared = (*def)->Parms().size();
    ArgRecords args;
    if (theForm)
        ReadTheArgument(name, resource, declared, &args);
    else
        ReadListArguments(declared, &args);
    if (static_cast<size_t>(args.count) < declared) +XError("OVT_TOO_FEW_PARMS", "str name", name.c_str(), 0);
    const short count = args.count;
    args.count = 0;  // the call releases them now
    CallCommand(def, count, args.records, nullptr, out);
    return true;
}

// The program of the expression being prepared, when there is one.
ovcore::detail::ExprProgram* Program() { return TS().program; }

void ApplyNot(value_t* v) {
    if (v->type != valBoolean) RaiseArgType("NOT", v);
    v->longVal = v->longVal == 0 ? 1 : 0;
}

// A binary operator with the operation of its precedence level.
void ApplyBinary(int32_t op, value_t* l, value_t* r) {
    // The order of the tests matters: IsRelOp also accepts the text tests, so they have to be
    // caught by op >= xprIsIn first. That relies on the other operators arriving at this test
    // having numbers below xprIsIn.
    if (IsMulOp(op) || IsAddOp(op))
        ApplyArithmetic(op, l, r);
    else if (IsConcatOp(op) || op >= xprIsIn)
        ApplyStringOp(op, l, r);
    else if (IsRelOp(op) || IsEqOp(op))
        ApplyComparison(op, l, r);
    else
        ApplyLogical(op, l, r);
}

void ParseUnary(value_t* v) {
    DepthGuard depth;
    // The lexer reports a minus as xprSub wherever it stands. At an operand's place it is a
    // prefix, and the new number selects the table row of class 1. The token's length stays, so
    // AdvanceToken still steps over it.
    if (Cur() == xprSub) TS().cur.id = xprNegate;
    const OperatorEntry* e = FindOperatorEntry(Cur());
    // Classes from the operator table: 0 cannot begin an operand, 1 is a prefix, 2 is an operand
    // or the end, 3 opens a parenthesis. A comma has no row and gets the last one, of class 0 with
    // a null text.
    switch (e->opClass) {
        case 0: +XError("OVT_DOUBLED_OPERATOR", "str op2", e->text ? e->text : "", 0); return;
        case 1: {
            const int32_t op = Cur();
            AdvanceToken();
            // The operand of a prefix operator is a whole expression, not just the next operand:
            // with x = 4, "- x + 1" negates x + 1 and gives -5. A minus directly before a digit
            // does not come here, as the lexer makes it part of the number.
            ParseOr(v);
            if (op == xprNot)
                ApplyNot(v);
            else
                ApplyArithmetic(xprNegate, v, nullptr);
            using ovcore::detail::ExprStep;
            if (Program()) Program()->AddOperator(op == xprNot ? ExprStep::kNot : ExprStep::kNegate, op);
            return;
        }
        case 3:
            AdvanceToken();
            ParseOr(v);
            if (Cur() != xprRparen) +XError("OVT_BAD_PARENS", 0);
            AdvanceToken();
            return;
        default:
            // An operand is due where the expression ends ("1 +", "NOT", "").
            if (Cur() == xprEnd) +XError("OVT_DOUBLED_OPERATOR", "str op2", "", 0);
            if (Cur() == xprSymbol && CallFunction(v)) return;
            // Recorded before TokenToValue, which takes the text out of a literal token and would
            // leave the recorder an empty operand.
            if (Program()) Program()->AddOperand(TS().cur);
            *v = TokenToValue(&TS().cur, valAny);
            AdvanceToken();
    }
}

// One precedence level: operands of the level below joined by its operators.
void ParseLevel(value_t* v, void (*next)(value_t*), bool (*isOp)(int32_t)) {
    next(v);
    // The loop makes operators of one level group to the left: 8 - 3 - 2 first turns v into 5,
    // then into 3.
    while (isOp(Cur())) {
        const int32_t op = Cur();
        AdvanceToken();
        QueltValueHolder r;
        next(&r.v);
        ApplyBinary(op, v, &r.v);
        // Added after both operands, so the steps come out in postfix order: 1 + 2 * 3 is recorded
        // as 1, 2, 3, *, +, ready for the stack of EvaluateProgram.
        if (Program()) Program()->AddOperator(ovcore::detail::ExprStep::kBinary, op);
    }
}

void ParseMultiplicative(value_t* v) { ParseLevel(v, ParseUnary, IsMulOp); }
void ParseAdditive(value_t* v) { ParseLevel(v, ParseMultiplicative, IsAddOp); }
void ParseConcat(value_t* v) { ParseLevel(v, ParseAdditive, IsConcatOp); }
void ParseRelational(value_t* v) { ParseLevel(v, ParseConcat, IsRelOp); }
void ParseEquality(value_t* v) { ParseLevel(v, ParseRelational, IsEqOp); }
void ParseAnd(value_t* v) { ParseLevel(v, ParseEquality, IsAndOp); }
void ParseOr(value_t* v) { ParseLevel(v, ParseAnd, IsOrOp); }

}  // namespace

namespace {

// Evaluates from the stream as set up (its first token read) into *out; the
// stream is put back as it was before, also when the evaluation raises.
struct StreamScope {
    QueltTokenStream& s;
    const QueltTokenStream saved;
    explicit StreamScope(QueltTokenStream& stream) : s(stream), saved(stream) {
        // The outer token's text now belongs to the saved copy alone. Without this reset the inner
        // evaluation would release it, and the restored stream would hold a dangling handle.
        s.cur = ovcore::detail::QueltEmptyToken();
    }
    ~StreamScope() {
        ovcore::detail::QueltReleaseToken(&s.cur);
        s = saved;
    }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;
};

value_t EvaluateStream(valueType_t wanted) {
    QueltValueHolder h;
    ParseOr(&h.v);
    CoerceValue(&h.v, wanted);
    return h.Take();
}

}  // namespace

value_t TokenToValue(token* t, valueType_t wanted) {
    QueltValueHolder h;
    if (t->id == xprLiteral) {
        h.v = t->value;
        // The handle has moved to the result; emptying the token keeps a later QueltReleaseToken
        // from freeing the same text twice.
        t->value = QueltEmptyValue();
    } else if (t->id == xprSymbol) {
        const char* word = t->value.text ? *t->value.text : "";
        if (!ReadVariable(word, &h.v)) {
            // An unknown word stands for itself where a string or any type will do; for the other
            // types it is an error.
            if (wanted != valString && wanted != valAny)
                +XError("OVT_UNDEFINED_VAR", "str variable", word, 0);
            h.v = t->value;
            t->value = QueltEmptyValue();
        }
    }
    CoerceValue(&h.v, wanted);
    return h.Take();
}

void EvaluateExpression(const char* text, value_t* out, valueType_t wanted, const char** end) {
    QueltTokenStream& s = TS();
    StreamScope scope(s);
    s.start = text;
    s.cursor = text;
    // An argument of a line being prepared: its steps go to the recorder.
    ovcore::detail::MatchRecorder* recorder = ovcore::detail::ActiveRecorder();
    // Set to null without a recorder, because the stream still carries the program of an enclosing
    // evaluation, which would otherwise collect these steps.
    s.program = recorder ? &recorder->expression : nullptr;
    if (recorder) recorder->expression.Clear();
    LexToken(text, &s.cur);
    value_t v = EvaluateStream(wanted);
    // The cursor stands before the lookahead token, since a token's length is added only when it
    // is passed. For "1 + 2 then" the end is at offset 5, before the blank. It must be read before
    // scope restores the outer stream.
    if (end) *end = s.cursor;
    if (out)
        *out = v;
    else
        ReleaseValue(&v);
}

namespace {

// The value of an operand token, as TokenToValue(t, valAny) gives it.
value_t OperandValue(const token& t, ovcore::detail::VariableSlot* slot) {
    if (t.id == xprSymbol) {
        value_t v;
        if (ovcore::detail::ReadVariableAt(t.value.text ? *t.value.text : "", slot, &v)) return v;
        // Copied, not moved: the step keeps its token for the next run of the program.
        return ovcore::detail::QueltCopyValue(t.value);  // the word itself
    }
    // A literal is its own value (valAny coerces nothing).
    if (t.id == xprLiteral) return ovcore::detail::QueltCopyValue(t.value);
    token c = t;
    c.value = ovcore::detail::QueltCopyValue(t.value);
    struct Release {
        token& t;
        ~Release() { ovcore::detail::QueltReleaseToken(&t); }
    } release{c};
    return TokenToValue(&c, valAny);  // takes a literal's text, leaves others to the release
}

// The values a program computes, released unless taken.
struct ValueStack {
    value_t v[ovcore::detail::kMaxProgramDepth];
    size_t count = 0;
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        while (count > 0) ReleaseValue(&v[--count]);
    }
};

}  // namespace

// Runs the postfix steps on a stack with the same Apply functions as the parser, so both ways
// share their results and type errors. Variables are read anew on each run.
void ovcore::detail::EvaluateProgram(const ExprProgram& program, value_t* out, valueType_t wanted) {
    ValueStack stack;
    for (const ExprStep& step : program.steps) {
        switch (step.kind) {
            case ExprStep::kOperand:
                if (stack.count == kMaxProgramDepth) +XError("OVT_RECURSION", 0);
                stack.v[stack.count] = OperandValue(step.operand, &step.slot);
                // Counted only once the value exists; if OperandValue raises, the destructor does
                // not touch the unset slot.
                ++stack.count;
                break;
            case ExprStep::kBinary:
                if (stack.count < 2) +XError("OVT_DOUBLED_OPERATOR", "str op2", "", 0);
                ApplyBinary(step.op, &stack.v[stack.count - 2], &stack.v[stack.count - 1]);
                // The result replaced the left operand in place, so just the right one is dropped.
                // Had the operator raised, both would still be counted and released by the stack.
                ReleaseValue(&stack.v[--stack.count]);
                break;
            case ExprStep::kNot:
            case ExprStep::kNegate:
                if (stack.count < 1) +XError("OVT_DOUBLED_OPERATOR", "str op2", "", 0);
                if (step.kind == ExprStep::kNot)
                    ApplyNot(&stack.v[stack.count - 1]);
                else
                    ApplyArithmetic(xprNegate, &stack.v[stack.count - 1], nullptr);
                break;
        }
    }
    // A complete expression leaves exactly one value; an empty program leaves none and raises
    // here.
    if (stack.count != 1) +XError("OVT_DOUBLED_OPERATOR", "str op2", "", 0);
    CoerceValue(&stack.v[0], wanted);
    // Gives up ownership of the result so that the destructor does not release what out receives.
    // It follows the coercion, which may raise while the stack still has to free the value.
    stack.count = 0;
    if (out)
        *out = stack.v[0];
    else
        ReleaseValue(&stack.v[0]);
}
