#pragma once
// The eighth-scale luma decode's own walk through a picture's entropy-coded
// data, beside libjpeg's scaled decode in jpeg.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace core {

// Fills `rows` (the eighth-scale size, `stride` apart) with each luma
// block's mean from the first scan of `cinfo`, whose headers
// jpeg_read_header has read, as libjpeg's 1/8 grey ISLOW decode would.
// False where it cannot give exactly that, or where libjpeg would refuse to
// start the decode; the rows are then unspecified.
bool WalkLumaEighth(const jpeg_decompress_struct& cinfo, std::uint8_t* rows, std::size_t stride);

}  // namespace core
