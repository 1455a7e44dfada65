// The seed corpus of the binary-archive fuzz target doubles as a set of
// reference archives: what the writer makes today must be those files byte for
// byte, so any change of the written form shows. With
// QUARN_WRITE_ARCHIVE_SEEDS=<folder> the archives are written there instead.
#ifndef QUARN_TESTS_SEED_CORPUS_H
#define QUARN_TESTS_SEED_CORPUS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/ribase.h"

inline void expectSeedArchive(const std::string &name, const std::vector<RtNat8> &bytes) {
    if (const char *rewrite = std::getenv("QUARN_WRITE_ARCHIVE_SEEDS")) {
        std::ofstream(std::string(rewrite) + "/" + name, std::ios::binary)
            .write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return;
    }
    const std::string path = std::string(QUARN_SOURCE_DIR) + "/fuzz/corpus/archive_binary/" + name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::vector<RtNat8> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seed, bytes) << name;
}

#endif
