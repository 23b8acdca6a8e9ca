// Registration of every picture format of the program with the picture facility, in the show's order:
// the platform's own (wmf, emf, ico, bmp), then JPEG (jpeg, jpg), then GIF.
#pragma once

// Safe to call more than once; only the first call registers.
void RegisterAllPictureFormats();
