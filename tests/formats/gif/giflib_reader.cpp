/*
 * Reads a GIF file with giflib into a GiflibFile, one frame per stored image, with no composition.
 * DGifSlurp decodes every image and gathers its extension blocks. Each frame then copies its
 * rectangle, its raster, the colours of its local table or else the global one, and its graphic
 * control values. The loop count comes from a NETSCAPE2.0 application block.
 */
#include "giflib_reader.h"

#include <gif_lib.h>

bool GiflibRead(const std::string& path, GiflibFile* out, std::string* error) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
  if (!gif) {
    *error = GifErrorString(err);
    return false;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    *error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return false;
  }
  out->width = gif->SWidth;
  out->height = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GiflibFrame f;
    f.left = im.ImageDesc.Left;
    f.top = im.ImageDesc.Top;
    f.width = im.ImageDesc.Width;
    f.height = im.ImageDesc.Height;
    f.indices.assign(im.RasterBits, im.RasterBits + size_t(f.width) * f.height);
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    if (map)
      for (int c = 0; c < map->ColorCount; ++c)
        f.colours.push_back(uint32_t(map->Colors[c].Red) << 16 | uint32_t(map->Colors[c].Green) << 8 |
                            map->Colors[c].Blue);
    GraphicsControlBlock gcb;
    // When the frame has no graphic control block, the GiflibFrame defaults stay: disposal 0,
    // delay 0, transparent -1.
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      f.disposal = gcb.DisposalMode;
      f.delay = gcb.DelayTime;
      f.transparent = gcb.TransparentColor;
    }
    for (int e = 0; e < im.ExtensionBlockCount; ++e) {
      const ExtensionBlock& b = im.ExtensionBlocks[e];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(b.Bytes), 11) == "NETSCAPE2.0" && e + 1 < im.ExtensionBlockCount) {
        const ExtensionBlock& d = im.ExtensionBlocks[e + 1];
        // The count is read from the entry after the identifier, little-endian from its second and
        // third bytes; a later matching block overwrites an earlier count.
        if (d.ByteCount >= 3 && d.Bytes[0] == 1) out->loops = d.Bytes[1] | d.Bytes[2] << 8;
      }
    }
    out->frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &err);
  return true;
}
