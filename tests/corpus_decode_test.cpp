// The real-file corpus: every valid file decodes to the image count its manifest gives, and
// every damaged file loads without a crash. Skipped when the corpus is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/DecodedSets.h"
#include "support/GifEncoder.h"
#include "vesk/Graphics/Source/GifReader.h"

namespace {

using Row = std::map<std::string, std::string>;

// MANIFEST.tsv: a header line of column names, then one tab-separated row per file.
std::vector<Row> ReadManifest(const std::string& path) {
    std::ifstream in(path);
    std::vector<Row> rows;
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (names.empty()) {
            names = fields;
            continue;
        }
        Row row;
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            row[names[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// Loads the file from its path, decoding on several threads, and from memory on one thread,
// which must give the same result.
int Load(const std::string& path) {
    vesk::gif::SetDecodeThreads(4);
    vesk::gif::C_ImageSet set;
    const int count = set.Load(path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    vesk::gif::SetDecodeThreads(1);
    vesk::gif::C_ImageSet fromMemory;
    EXPECT_EQ(fromMemory.Load(bytes.data(), bytes.size()), count) << path;
    EXPECT_EQ(vorlin::test::DecodedDifference(set, fromMemory), "")
        << path << " from memory, on one thread";
    vesk::gif::SetDecodeThreads(0);
    return count;
}

class Corpus : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = vorlin::test::CorpusDir();
        if (dir_.empty()) {
            GTEST_SKIP() << "no corpus beside the project";
        }
        rows_ = ReadManifest(dir_ + "/MANIFEST.tsv");
        ASSERT_FALSE(rows_.empty()) << "MANIFEST.tsv has no rows";
        ASSERT_TRUE(rows_[0].count("file") && rows_[0].count("category") &&
                    rows_[0].count("frames"))
            << "MANIFEST.tsv lacks the file, category or frames column";
    }

    std::string dir_;
    std::vector<Row> rows_;
};

TEST_F(Corpus, ValidFilesDecodeToTheirImageCount) {
    int files = 0;
    for (const Row& row : rows_) {
        if (row.at("category") != "valid") {
            continue;
        }
        ++files;
        const std::string& file = row.at("file");
        const int want = std::stoi(row.at("frames"));
        const int have = Load(dir_ + "/" + file);
        EXPECT_EQ(have, want) << file << ": have " << have << " images, want " << want;
    }
    EXPECT_GT(files, 0) << "no valid files in the manifest";
}

// Every file in damaged/, listed in the manifest or not. A crash, hang or sanitizer report fails
// the test program; the count is only bounded by the images that the manifest says the file has.
TEST_F(Corpus, DamagedFilesLoadWithoutACrash) {
    std::map<std::string, int> frames;
    for (const Row& row : rows_) {
        frames[row.at("file")] = std::stoi(row.at("frames"));
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/damaged")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string file = "damaged/" + entry.path().filename().string();
        const int have = Load(dir_ + "/" + file);
        EXPECT_GE(have, 0) << file;
        if (const auto want = frames.find(file); want != frames.end()) {
            EXPECT_LE(have, want->second) << file << ": more images than the file has";
        }
    }
    EXPECT_GT(files, 0) << "no files in damaged/";
}

}  // namespace
