// Exchanging GIF images with the clipboard: the whole GIF file under the "GIF Image" format (which other
// programs see as image/gif on a desktop clipboard) beside a bitmap of the image.
#pragma once

class TGIFImage;

// Empties the clipboard and puts image there: its whole-image bitmap and its GIF data. An image without
// frames puts nothing there (the clipboard is still emptied). False when the clipboard cannot be
// opened; the errors of saving pass on.
bool CopyGIFToClipboard(TGIFImage& image);
// Fills image from the clipboard: the GIF data when they are there, else the bitmap (one frame, reduced
// with the image's reduction settings). False when the clipboard cannot be opened; GIFException
// "未対応のクリップボード データです" when it holds neither, and the image is unchanged.
bool PasteGIFFromClipboard(TGIFImage& image);
