// The end of a file whose image data was read without libpng, read by
// libpng as it reads the end of any file (png_read_end without an info
// structure): every chunk's length and type checked, the CRCs of critical
// chunks required and those of ancillary ones warned about, IEND required,
// further image data still counted against its limit. libpng reads it after
// a picture of one pixel of the same format, which stands in for the chunks
// before: what it reports and refuses is what it does for the whole file.
#pragma once

#include <cstdint>

#include "block_reader.h"
#include "png_io.h"

namespace pixmill {

// `blocks` stands at the first chunk after the image data; `image_data` IDAT
// bytes were read of at most `image_data_limit`. False, with libpng's
// message in `tail`, when libpng refuses the file.
bool read_png_tail(PngDecoder& tail, BlockReader& blocks, int colour_type, int bit_depth, uint64_t image_data,
                   uint64_t image_data_limit);

}  // namespace pixmill
