// What the processor offers beyond the instruction set the program is built for.
#pragma once

// Whether the processor has the byte shuffle of SSSE3, which code built for plain x86-64 may use in
// functions compiled for it; asked once. False on other processors.
bool ProcessorHasByteShuffle();
