// Every recipe of examples/ run on the bundled sample gives the picture
// shown in the README's gallery (docs/gallery/): the same pixels and chunk
// list, whatever the compressed bytes. Each is described in
// examples/README.md.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace {

std::vector<std::string> recipes() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(source_dir() + "/examples")) {
    if (entry.path().extension() == ".cmd") names.push_back(entry.path().stem().string());
  }
  return names;
}

TEST(Examples, RecipesGiveTheGalleryPictures) {
  const std::string examples = source_dir() + "/examples", gallery = source_dir() + "/docs/gallery";
  const std::string readme = read_file(examples + "/README.md");
  TempDir dir;
  std::vector<std::string> names = recipes();
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    RunResult r =
        run_program(pixmill_bin(), {examples + "/sample.png", examples + "/" + name + ".cmd", dir / "out.png"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_TRUE(same_picture(dir / "out.png", gallery + "/" + name + ".png")) << name;
    EXPECT_NE(readme.find(name + ".cmd"), std::string::npos) << name << " is not described in examples/README.md";
  }
  RunResult convert = run_program(pixmill_bin(), {examples + "/sample.png", "", dir / "grey.png"});
  EXPECT_EQ(convert.status, 0);
  EXPECT_TRUE(same_picture(dir / "grey.png", gallery + "/to-linear-grey.png"));
}

}  // namespace
