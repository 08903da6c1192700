#include "image/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image/pixel_buffer.h"

// jpeglib.h needs FILE and size_t declared before it.
#include "jpeglib.h"

namespace kro {
namespace {

constexpr int kBandRows = 16;  // luma rows per raw-data call: one MCU row at 2x2 sampling
constexpr int kQuality = 75;

// libjpeg's error exit must not return; it jumps back into Compress, which gives up.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void ExitOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void IgnoreMessage(j_common_ptr) {}

// A destination of fixed capacity: running out of room is an error, not a reallocation, since
// the buffer belongs to the caller.
struct FixedDestination {
  jpeg_destination_mgr base;
  uint8_t* data;
  size_t capacity;
};

void StartDestination(j_compress_ptr info) {
  auto* dest = reinterpret_cast<FixedDestination*>(info->dest);
  dest->base.next_output_byte = dest->data;
  dest->base.free_in_buffer = dest->capacity;
}
boolean DestinationFull(j_compress_ptr info) {
  info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
  return FALSE;
}
void EndDestination(j_compress_ptr) {}

// The rows of one band: pointers into the planes where a row exists and is as wide as libjpeg
// reads, copies with the last pixel repeated where it is narrower, and a zero row past the end.
class BandRows {
 public:
  bool Allocate(int width) {
    mLumaWidth = (width + 15) & ~15;
    mChromaWidth = mLumaWidth / 2;
    // 16 luma rows, 8 U rows, 8 V rows and one zero row of luma width.
    if (!mScratch.Resize(static_cast<size_t>(mLumaWidth) * (kBandRows + 1) +
                         static_cast<size_t>(mChromaWidth) * kBandRows)) {
      return false;
    }
    mZeroRow = mScratch.Data() + static_cast<size_t>(mLumaWidth) * kBandRows +
               static_cast<size_t>(mChromaWidth) * kBandRows;
    std::memset(mZeroRow, 0, static_cast<size_t>(mLumaWidth));
    return true;
  }

  // Fills the row pointers of band (luma rows 16 band .. 16 band + 15).
  void Fill(const I420ConstPlanes& planes, int band, JSAMPROW* y, JSAMPROW* u, JSAMPROW* v) {
    const int chromaWidth = (planes.width + 1) / 2;
    const int firstRow = band * kBandRows;
    for (int i = 0; i < kBandRows; ++i) {
      const int row = firstRow + i;
      y[i] = row < planes.height ? Row(planes.y + static_cast<int64_t>(row) * planes.strideY,
                                       planes.width, mLumaWidth, LumaScratch(i))
                                 : mZeroRow;
    }
    for (int k = 0; k < kBandRows / 2; ++k) {
      // A chroma row goes with the pair of luma rows it covers; without the second one of the
      // pair it is encoded as zeros.
      const bool paired = firstRow + 2 * k + 1 < planes.height;
      const int64_t row = firstRow / 2 + k;
      u[k] = paired ? Row(planes.u + row * planes.strideUV, chromaWidth, mChromaWidth,
                          ChromaScratch(k))
                    : mZeroRow;
      v[k] = paired ? Row(planes.v + row * planes.strideUV, chromaWidth, mChromaWidth,
                          ChromaScratch(kBandRows / 2 + k))
                    : mZeroRow;
    }
  }

 private:
  uint8_t* LumaScratch(int i) { return mScratch.Data() + static_cast<size_t>(mLumaWidth) * i; }
  uint8_t* ChromaScratch(int i) {
    return mScratch.Data() + static_cast<size_t>(mLumaWidth) * kBandRows +
           static_cast<size_t>(mChromaWidth) * i;
  }

  static JSAMPROW Row(const uint8_t* row, int width, int paddedWidth, uint8_t* scratch) {
    if (width == paddedWidth) return const_cast<JSAMPROW>(row);  // libjpeg only reads it
    std::memcpy(scratch, row, static_cast<size_t>(width));
    std::memset(scratch + width, row[width - 1], static_cast<size_t>(paddedWidth - width));
    return scratch;
  }

  PixelBuffer mScratch;
  uint8_t* mZeroRow = nullptr;
  int mLumaWidth = 0;
  int mChromaWidth = 0;
};

struct Encoder {
  jpeg_compress_struct info;
  ErrorManager error;
  FixedDestination destination;
};

// Holds only plain values, so that the error exit may jump out of libjpeg back to here.
int Compress(Encoder& encoder, const I420ConstPlanes& planes, BandRows& rows) {
  jpeg_compress_struct& info = encoder.info;
  info.err = jpeg_std_error(&encoder.error.base);
  encoder.error.base.error_exit = ExitOnError;
  encoder.error.base.output_message = IgnoreMessage;
  if (setjmp(encoder.error.jump)) {
    jpeg_destroy_compress(&info);
    return -1;
  }
  jpeg_create_compress(&info);
  info.dest = &encoder.destination.base;
  encoder.destination.base.init_destination = StartDestination;
  encoder.destination.base.empty_output_buffer = DestinationFull;
  encoder.destination.base.term_destination = EndDestination;

  info.image_width = static_cast<JDIMENSION>(planes.width);
  info.image_height = static_cast<JDIMENSION>(planes.height);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  jpeg_set_colorspace(&info, JCS_YCbCr);
  info.raw_data_in = TRUE;
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);

  JSAMPROW y[kBandRows];
  JSAMPROW u[kBandRows / 2];
  JSAMPROW v[kBandRows / 2];
  JSAMPARRAY band[3] = {y, u, v};
  for (int b = 0; info.next_scanline < info.image_height; ++b) {
    rows.Fill(planes, b, y, u, v);
    jpeg_write_raw_data(&info, band, kBandRows);
  }
  jpeg_finish_compress(&info);
  const size_t written = encoder.destination.capacity - encoder.destination.base.free_in_buffer;
  jpeg_destroy_compress(&info);
  return static_cast<int>(written);
}

}  // namespace

int EncodeI420ToJpeg(const I420ConstPlanes& planes, uint8_t* dst, size_t capacity) {
  if (!planes.y || !planes.u || !planes.v || !dst || planes.width <= 0 || planes.height <= 0) {
    return -1;
  }
  if (static_cast<int64_t>(planes.width) * planes.height > kMaxFramePixels) return -1;
  if (capacity > static_cast<size_t>(0x7FFFFFFF)) capacity = 0x7FFFFFFF;
  BandRows rows;
  if (!rows.Allocate(planes.width)) return -1;
  Encoder encoder{};
  encoder.destination.data = dst;
  encoder.destination.capacity = capacity;
  return Compress(encoder, planes, rows);
}

}  // namespace kro
