#include "writer.h"

#include <algorithm>
#include <memory>
#include <new>

#include "failure.h"
#include "sample_scale.h"

namespace pixmill {

namespace {

// Samples are narrowed a band of rows at a time, about this many bytes.
constexpr size_t band_bytes = 256 << 10;

}  // namespace

void open_output(OutputFile& file, const char* filename) {
  if (!file.open(filename)) throw Failure(format_line("Unable to open file %s.\n", filename));
}

void commit_output(OutputFile& file, const char* filename) {
  if (!file.commit()) throw write_failure(filename);
}

void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool) {
  OutputFile output;
  open_output(output, filename);
  try {
    PngWriter writer(output.stream(), filename, working.xs, working.ys, pool);
    const size_t band_rows = std::max<size_t>(1, band_bytes / working.xs);
    std::unique_ptr<uint8_t[]> band(new uint8_t[band_rows * working.xs]);
    for (size_t y = 0; y < working.ys; y += band_rows) {
      const size_t rows = std::min(band_rows, working.ys - y);
      narrow(working.row(y), band.get(), rows * working.xs);
      writer.put_rows(band.get(), rows);
    }
    writer.finish();
  } catch (const std::bad_alloc&) {
    throw Failure("Out of memory.\n");
  }
  commit_output(output, filename);
}

}  // namespace pixmill
