// Every recipe of examples/ run on the bundled sample gives exactly the
// picture shown in the README's gallery (docs/gallery/), and is described in
// examples/README.md.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

std::vector<std::string> recipes() {
  std::vector<std::string> names;
  DIR* dir = opendir((source_dir() + "/examples").c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".cmd") names.push_back(name.substr(0, name.size() - 4));
  }
  if (dir) closedir(dir);
  return names;
}

TEST(Examples, RecipesGiveTheGalleryPictures) {
  const std::string examples = source_dir() + "/examples", gallery = source_dir() + "/docs/gallery";
  const std::string readme = read_file(examples + "/README.md");
  TempDir dir;
  std::vector<std::string> names = recipes();
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    RunResult r = run_program(pixmill_bin(), {examples + "/sample.png", examples + "/" + name + ".cmd", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(read_file(dir / "out.png"), read_file(gallery + "/" + name + ".png")) << name;
    EXPECT_NE(readme.find(name + ".cmd"), std::string::npos) << name << " is not described in examples/README.md";
  }
  RunResult convert = run_program(pixmill_bin(), {examples + "/sample.png", "", dir / "grey.png"});
  ASSERT_EQ(convert.status, 0);
  EXPECT_EQ(read_file(dir / "grey.png"), read_file(gallery + "/to-linear-grey.png"));
}

}  // namespace
