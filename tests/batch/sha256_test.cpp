#include "batch/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

#include "tests/support/temp_dir.h"
#include "ui/messages.h"

namespace varnock::testing {
namespace {

TEST(Sha256, GivesTheStandardsVectorsAndEveryPaddingLength) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Around the last block's length field: 55 bytes still fit one block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(sha256Hex(c.message), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>(i * 37);
  const std::string whole = sha256Hex(message);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  for (std::size_t first = 0; first <= message.size(); ++first) {
    SCOPED_TRACE(first);
    Sha256 hash;
    hash.update({bytes, first});
    hash.update({bytes + first, 0});
    // The rest in pieces of 7, so that pieces straddle every block boundary.
    for (std::size_t at = first; at < message.size(); at += 7)
      hash.update({bytes + at, std::min<std::size_t>(7, message.size() - at)});
    EXPECT_EQ(hexDigest(hash.finish()), whole);
  }
}

// A digest is taken once: the library's context after its end would hash
// on from a state no caller could name, so more is refused, not summed.
TEST(Sha256, AFinishedDigestRefusesMore) {
  EXPECT_FALSE(sha256Unavailable());
  const std::uint8_t byte = 'a';
  Sha256 hash;
  hash.update({&byte, 1});
  EXPECT_EQ(hexDigest(hash.finish()),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  EXPECT_THROW(hash.update({&byte, 1}), Sha256Error);
  EXPECT_THROW(hash.finish(), Sha256Error);
  Sha256 moved = std::move(hash);
  EXPECT_THROW(moved.finish(), Sha256Error);
  Sha256 fresh;
  Sha256 taken = std::move(fresh);
  taken.update({&byte, 1});
  EXPECT_EQ(hexDigest(taken.finish()),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

// The batch's threads hash their files at once, through the one algorithm
// the process fetched for all of them.
TEST(Sha256, ThreadsHashingAtOnceEachGetTheirOwnDigest) {
  std::vector<std::string> messages;
  for (int i = 0; i < 8; ++i) messages.push_back(std::string(100000 + 4099 * i, char('a' + i)));
  std::vector<std::string> alone;
  for (const std::string& message : messages) alone.push_back(sha256Hex(message));
  std::vector<std::set<std::string>> together(messages.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < messages.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) together[i].insert(sha256Hex(messages[i]));
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(together[i], std::set<std::string>{alone[i]}) << i;
  EXPECT_EQ(alone[0], sha256Hex(std::string(100000, 'a')));
  EXPECT_NE(alone[0], alone[1]);
}

// A file of a few MB, neither a whole number of reads nor of blocks; its
// digest is what sha256sum gives for the same bytes.
TEST(Sha256, HashesAFileAsSha256sumDoes) {
  TempDir dir;
  Bytes bytes(3 * 1024 * 1024 + 77);
  std::uint32_t x = 1;
  for (auto& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  writeFile(dir.file("data"), bytes);
  const FileDigest digest = sha256File(dir.file("data"));
  EXPECT_FALSE(digest.error);
  EXPECT_EQ(digest.size, bytes.size());
  EXPECT_EQ(digest.sha256, "2a0a625478f25d2f5052ff5c6ab0e9dac42be979d56b77c1921daa2dfd93d576");
  EXPECT_EQ(sha256Hex(bytes), digest.sha256);

  writeFile(dir.file("empty"), {});
  EXPECT_EQ(sha256File(dir.file("empty")).sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, NamesAFileItCannotRead) {
  TempDir dir;
  const FileDigest missing = sha256File(dir.file("missing"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->path, dir.file("missing"));
  EXPECT_EQ(missing.error->reason, systemReason(ENOENT));
  EXPECT_TRUE(missing.sha256.empty());
#ifndef _WIN32
  // A folder opens but does not read.
  const FileDigest folder = sha256File(dir.path().string());
  ASSERT_TRUE(folder.error);
  EXPECT_EQ(folder.error->reason, systemReason(EISDIR));
  // A FIFO swapped in for an input has no writer: refused, not waited on,
  // and so is a device that would never end.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
  for (const std::string& path : {dir.file("fifo"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const FileDigest odd = sha256File(path);
    ASSERT_TRUE(odd.error);
    EXPECT_EQ(odd.error->reason, "not a regular file");
    EXPECT_EQ(odd.size, 0u);
  }
#endif
}

// The stop check is asked before every piece: a stop ends the hash of a
// large file at once, with an error, never a digest of part of it.
TEST(Sha256, AStopEndsTheHashBetweenReads) {
  TempDir dir;
  writeFile(dir.file("data"), Bytes(5 * 64 * 1024, 7));
  for (const int stopAt : {0, 1, 3}) {
    SCOPED_TRACE(stopAt);
    int asked = 0;
    const FileDigest digest = sha256File(dir.file("data"), [&] { return asked++ == stopAt; });
    ASSERT_TRUE(digest.error);
    EXPECT_EQ(digest.error->reason, hashStoppedReason);
    EXPECT_TRUE(digest.sha256.empty());
    EXPECT_EQ(asked, stopAt + 1);
  }
  int asked = 0;
  const FileDigest whole = sha256File(dir.file("data"), [&] { return ++asked > 100; });
  EXPECT_FALSE(whole.error);
  EXPECT_EQ(whole.sha256, sha256Hex(Bytes(5 * 64 * 1024, 7)));
}

}  // namespace
}  // namespace varnock::testing
