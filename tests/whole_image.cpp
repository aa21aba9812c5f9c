#include "whole_image.h"

#include <algorithm>
#include <memory>
#include <new>

#include "failure.h"
#include "output.h"
#include "png_writer.h"
#include "sample_scale.h"

namespace pixmill {

WorkingImage read_png(const char* filename, const ReadOptions& options) {
  PngReader reader(filename, options);
  WorkingImage working;
  working.image = reader.read_image();
  working.xs = reader.xs();
  working.ys = reader.ys();
  return working;
}

void write_png(const WorkingImage& working, const char* filename, WorkerPool& pool) {
  // Samples are narrowed a band of rows at a time, about 256 KiB.
  constexpr size_t band_bytes = 256 << 10;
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

void gather_image(WorkingImage& working, const Gather& gather) {
  const Shape from{working.xs, working.ys};
  const Shape to = gather.shape(from);
  SampleBuffer gathered(to.xs * to.ys);
  gather.place(working.image.data(), 0, working.ys, from, gathered.data(), to);
  working.image = std::move(gathered);
  working.xs = to.xs;
  working.ys = to.ys;
}

void change_rows(WorkingImage& working, const RowChange& change) {
  const size_t kept = change.keep * working.xs;
  working.image.resize(kept + change.add * working.xs);
  std::fill(working.image.data() + kept, working.image.data() + working.image.size(), change.value);
  working.ys = change.keep + change.add;
}

}  // namespace pixmill
