// A header of the planted tree that is no messages header: its thrown text is a failure.
#pragma once

inline void InHeader() { throw ECommandLine("a text thrown in a header"); }
