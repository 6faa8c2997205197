// Fixture: the lowest part's header.
#pragma once
