/*
 * ArchiveHasher is given the start of a buffer and told how far it has filled; these tests check
 * that it gives the same hash as DataHasher over the same bytes in one update, whatever the piece
 * size, for no bytes at all, and when it is dropped unfinished.
 */
#include <gtest/gtest.h>

#include <string>

#include "release/archive_hasher.h"

namespace vorly_installer {
namespace {

TEST(ArchiveHasher, GivesTheHashOfEverythingReceivedInPieces) {
  std::string data;
  for (int i = 0; i < 3'000'000; ++i) data += static_cast<char>(i * 131 % 251);
  DataHasher whole;
  whole.update(data);
  DataHash expected = whole.finish();

  // From single bytes up to the whole input; 3,000,000 is no multiple of 4096 or 524288, so the
  // last piece is short.
  for (std::size_t piece : {1u, 4096u, 524288u, 3'000'000u}) {
    std::string buffer;
    // The whole size is reserved, so append never reallocates and the pointer the hasher holds
    // stays valid.
    buffer.reserve(data.size());
    ArchiveHasher hasher(buffer.data());
    for (std::size_t at = 0; at < data.size(); at += piece) {
      buffer.append(data, at, piece);
      // The hasher is told the total filled so far, not the length of the piece just added.
      hasher.received(buffer.size());
    }
    EXPECT_EQ(hasher.finish(), expected) << "pieces of " << piece;
  }
}

TEST(ArchiveHasher, AnEmptyArchiveAndAnAbandonedOne) {
  std::string empty;
  DataHash nothing = DataHasher().finish();
  EXPECT_EQ(ArchiveHasher(empty.data()).finish(), nothing);

  // A download that stops half-way drops the hasher without asking for the hash.
  std::string buffer(1 << 20, 'x');
  ArchiveHasher abandoned(buffer.data());
  abandoned.received(buffer.size() / 2);
}

} // namespace
} // namespace vorly_installer
