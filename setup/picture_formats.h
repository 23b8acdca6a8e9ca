// Where the program is wired together (shared by the slide-show program and the tool): registration of
// every picture format with the picture facility, in the show's order: the platform's own (wmf, emf,
// ico, bmp), then JPEG (jpeg, jpg), then GIF.
#pragma once

// The platform's own formats in their order: wmf, emf, ico, bmp, and the bitmap's clipboard formats.
// Safe to call more than once.
void RegisterPlatformGraphicFormats();

// Safe to call more than once; only the first call registers.
void RegisterAllPictureFormats();
