// A messages header of the planted tree: its texts are where they belong.
#pragma once

[[noreturn]] inline void RaiseFromHeader() { throw Exception("a text in a messages header"); }
