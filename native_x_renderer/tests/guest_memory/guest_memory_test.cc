// The guest memory mirror on lavapipe: what is requested reads back equal,
// CPU writes upload only the pages they changed, bytes rewritten unchanged
// upload nothing, pages rewritten every frame are left unwatched and compared
// (with the CPU copy or by hash) until they settle, and captured bytes
// outside the 512 MiB are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/mirror_fixture.h"
#include "guest_memory/check_workers.h"
#include "rex/logging.h"
#include "rex/thread.h"

namespace {

using native_x_renderer::CheckThreadCount;
using native_x_renderer::CheckWorkers;
using native_x_renderer::GuestMemory;

// Tests work by writing guest memory through Guest(), requesting a range, and comparing Mirror(),
// the bytes read back from the GPU buffer, with GuestBytes(). Counters and page records then show
// how the result came about, since an upload too many would leave the bytes equal too.
class GuestMemoryTest : public mirror_fixture::MirrorTest {
 protected:
  // Fills [address, address + size) with a pattern that differs per byte and per call.
  void Fill(uint32_t address, uint32_t size, uint8_t seed) {
    // The i >> 12 term tells pages apart. 7 * 4096 is a multiple of 256, so without it every 4 KiB
    // page would hold the same bytes, and a page copied to the wrong place would go unnoticed.
    for (uint32_t i = 0; i < size; ++i) Guest(address)[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 12));
  }
  uint64_t Uploaded() const { return mirror_->counters.bytes_uploaded; }
  // Rewrites a page (changing its first byte) and requests it: one rewrite.
  void Rewrite(uint32_t address) {
    // An increment always gives a different byte, so neither a hash nor a comparison can find the
    // page unchanged.
    ++Guest(address)[0];
    ASSERT_TRUE(mirror_->RequestRange(address, page_));
  }
  // Both the rewrite window and the rewatch window are measured in ended frames, so this is how a
  // test lets time pass.
  void Frames(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) mirror_->EndFrame();
  }
  // Makes the page at `address` unwatched: eight rewrites within the window.
  void Unwatch(uint32_t address) {
    // The first request of a fresh page counts as a rewrite too, so eight rounds bring the count
    // from 0 to 8. The page must not have been requested before, or it is unwatched earlier than
    // the eighth round.
    for (int i = 0; i < 8; ++i) {
      Rewrite(address);
      Frames(1);
    }
    ASSERT_EQ(mirror_->page_record(address / page_).state, GuestMemory::kUnwatched);
  }
};

TEST_F(GuestMemoryTest, RequestedBytesReadBackEqual) {
  struct Case {
    const char* name;
    uint32_t address, size;
  };
  // The second case runs from 0x00200FF0 to 0x00204018 and so touches five 4 KiB pages, the first
  // and last only in part.
  const Case cases[] = {
      {"inside one page", 0x00123456, 100},
      {"across pages, unaligned", 0x00200FF0, 3 * 4096 + 40},
      {"the last bytes of the 512 MiB", 0x1FFFE000, 0x2000},
      {"a physical-view address, taken modulo 512 MiB", 0xA0300000u, 0x1800},
  };
  uint8_t seed = 1;
  for (const Case& c : cases) {
    // For the physical-view case 0xA0300000 becomes 0x00300000. The request gets the address as
    // given, while filling and reading back use the reduced one.
    const uint32_t physical = c.address & 0x1FFFFFFF;
    Fill(physical, c.size, seed++);
    ASSERT_TRUE(mirror_->RequestRange(c.address, c.size)) << c.name;
    EXPECT_EQ(Mirror(physical, c.size), GuestBytes(physical, c.size)) << c.name;
  }
  // 0x1FFFFFF0 + 32 is 0x20000010, 16 bytes past the end. The range is refused as a whole, not
  // cut.
  EXPECT_FALSE(mirror_->RequestRange(0x1FFFFFF0, 32)) << "a range past the 512 MiB is refused";
}

TEST_F(GuestMemoryTest, CpuWriteUploadsOnlyTheChangedPage) {
  const uint32_t base = 0x00400000;
  Fill(base, 8 * page_, 3);
  ASSERT_TRUE(mirror_->RequestRange(base, 8 * page_));
  EXPECT_EQ(Uploaded(), 8u * page_);
  ASSERT_TRUE(mirror_->RequestRange(base, 8 * page_));
  EXPECT_EQ(Uploaded(), 8u * page_) << "valid pages are not uploaded again";

  // Offset 3 * page_ + 10 lies in the fourth page, so only that page may lose its validity. This
  // has to be checked before the next request, which makes the page valid again.
  Guest(base + 3 * page_ + 10)[0] ^= 0xFF;  // faults: the page is watched
  EXPECT_FALSE(mirror_->IsPageValid(base / page_ + 3));
  EXPECT_GE(mirror_->cpu_invalidations.load(), 1u);
  ASSERT_TRUE(mirror_->RequestRange(base, 8 * page_));
  EXPECT_EQ(Uploaded(), 9u * page_) << "only the written page";
  EXPECT_EQ(Mirror(base, 8 * page_), GuestBytes(base, 8 * page_));
}

TEST_F(GuestMemoryTest, RewritingThePageWithTheSameBytesUploadsNothing) {
  const uint32_t page = 0x00500000;
  Fill(page, page_, 9);
  ASSERT_TRUE(mirror_->RequestRange(page, page_));
  // Taken after the first request, so the protection made there is already in it and the + 1 below
  // is the second one alone.
  const uint64_t protections = mirror_->counters.protections;
  // Without volatile the compiler may drop the self-assignment. No write would then reach the
  // page, and it would still be valid at the check below.
  volatile uint8_t* byte = Guest(page) + 17;
  *byte = *byte;  // a write, of the same byte
  ASSERT_FALSE(mirror_->IsPageValid(page / page_));
  ASSERT_TRUE(mirror_->RequestRange(page, page_));
  EXPECT_EQ(Uploaded(), page_) << "found unchanged by its hash";
  EXPECT_EQ(mirror_->counters.bytes_unchanged, page_);
  EXPECT_TRUE(mirror_->IsPageValid(page / page_)) << "validated and protected again";
  EXPECT_EQ(mirror_->counters.protections, protections + 1);
  // The first request counted one and this one the second: the count follows requests of an
  // outdated page, whether or not its bytes turn out changed.
  EXPECT_EQ(mirror_->page_record(page / page_).rewrite_count, 2) << "still counted as a rewrite";
}

TEST_F(GuestMemoryTest, CapturedBytesAreWrittenOnlyInsideTheMirrorAndWhenNew) {
  const uint32_t address = 0x00600010;
  // The address lies 0x10 into its page, so the fill starts at the page's beginning. Nothing is
  // requested before the cases run, so "already held" is judged against guest memory, not against
  // what the mirror contains.
  Fill(address & ~0xFFFu, page_, 5);
  const std::vector<uint8_t> held = GuestBytes(address, 32);
  std::vector<uint8_t> other(held);
  // XOR with a nonzero value changes each of the 32 bytes, so the read-back cannot match by
  // leftovers of the old ones.
  for (uint8_t& b : other) b ^= 0x5A;
  struct Case {
    const char* name;
    uint32_t address;
    const uint8_t* data;
    uint32_t length;
    bool written;
  };
  // The order matters: the case that writes comes last, so the check after the loop sees its
  // bytes.
  const Case cases[] = {
      {"32 bytes at 0x1FFFFFF0 pass the end", 0x1FFFFFF0, other.data(), 32, false},
      {"at 0x20000000", 0x20000000, other.data(), 1, false},
      {"no bytes", address, other.data(), 0, false},
      {"what guest memory holds already", address, held.data(), 32, false},
      {"new bytes", address, other.data(), 32, true},
  };
  for (const Case& c : cases) {
    const uint64_t before = Uploaded();
    EXPECT_EQ(mirror_->WriteCaptured(c.address, c.data, c.length), c.written) << c.name;
    // Only the captured bytes count as uploaded, 32 here, not the page around them.
    EXPECT_EQ(Uploaded() - before, c.written ? c.length : 0u) << c.name;
  }
  EXPECT_EQ(Mirror(address, 32), other);
  // The next request puts back what guest memory holds.
  EXPECT_FALSE(mirror_->IsPageValid(address / page_));
  // The page was not valid, so this request uploads it from guest memory and overwrites the
  // captured bytes.
  ASSERT_TRUE(mirror_->RequestRange(address, 32));
  EXPECT_EQ(Mirror(address, 32), held);
}

TEST_F(GuestMemoryTest, RecordedUploadsCarryTheBytesOfTheirRequest) {
  // With the record stage delaying operations, what runs later is what the
  // request saw, not what guest memory holds by then.
  const uint32_t address = 0x00700000;
  Fill(address, 2 * page_, 11);
  // Copied before guest memory changes, to have something to compare the late upload with.
  const std::vector<uint8_t> requested = GuestBytes(address, 2 * page_);
  queue_->SetDelay(1000);
  ASSERT_TRUE(mirror_->RequestRange(address, 2 * page_));
  // Shows that operations are still waiting; otherwise the writes below would come after the copy
  // and prove nothing.
  EXPECT_GT(queue_->current_operation_count(), 0u);
  // One byte in each of the two pages, so that each page's upload must have kept its own bytes.
  // The pages are not requested again, so the mirror is expected to hold the older contents.
  Guest(address)[0] ^= 0xFF;
  Guest(address + page_)[0] ^= 0xFF;
  // Another upload before the queue runs reuses every buffer of the first.
  Fill(address + 0x10000, 2 * page_, 12);
  ASSERT_TRUE(mirror_->RequestRange(address + 0x10000, 2 * page_));
  EXPECT_EQ(Mirror(address, 2 * page_), requested);
  EXPECT_EQ(Mirror(address + 0x10000, 2 * page_), GuestBytes(address + 0x10000, 2 * page_));
  queue_->SetDelay(0);
}

TEST_F(GuestMemoryTest, RewritesWithinTheWindowLeaveAPageUnwatched) {
  struct Case {
    const char* name;
    uint32_t gap;           // frames between rewrites
    uint32_t restart_gap;   // one gap, the fourth, replaced by this (0: none)
    uint8_t count_after_8;  // rewrite count after eight requests
    bool unwatched;
  };
  // In the last case the first four rewrites count 1 to 4. The 17-frame gap makes the fifth count
  // as 1 again, and the sixth to eighth bring it to 4, short of the eight needed.
  const Case cases[] = {
      {"every frame", 1, 0, 8, true},
      {"16 frames apart: still inside the window", 16, 0, 8, true},
      {"one gap of 17 frames restarts the count at the fifth", 1, 17, 4, false},
  };
  uint32_t address = 0x00800000;
  for (const Case& c : cases) {
    // A page of its own for each case, so that no count carries over from the case before.
    address += 16 * page_;
    const uint32_t p = address / page_;
    for (int i = 0; i < 8; ++i) {
      // The gap comes before the rewrite and i == 4 is the fourth gap, so no frame passes between
      // the eighth rewrite and the checks.
      if (i > 0) Frames(i == 4 && c.restart_gap ? c.restart_gap : c.gap);
      Rewrite(address);
    }
    EXPECT_EQ(mirror_->page_record(p).rewrite_count, c.count_after_8) << c.name;
    EXPECT_EQ(mirror_->page_record(p).state == GuestMemory::kUnwatched, c.unwatched) << c.name;
    EXPECT_EQ(mirror_->IsPageValid(p), !c.unwatched) << c.name << ": unwatched pages are never validated";
  }
  // The first case's page has by now gone 7 * 16 + 6 + 17 = 135 frames without a request and still
  // counts as unwatched: frames alone do not make a page watched again, a request does.
  EXPECT_EQ(mirror_->unwatched_page_count(), 2);
}

// Both ways of comparing unwatched pages: against the CPU copy and by hash.
class UnwatchedPagesTest : public GuestMemoryTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter chooses the comparison: true for the CPU copy, false for hashes. The test's
  // first check confirms that the mirror took the setting.
  void ConfigureMirror() override {
    rex::cvar::SetFlagByName("native_x_renderer_compare_unwatched", GetParam() ? "true" : "false");
  }
};

TEST_P(UnwatchedPagesTest, AreComparedAtEachUseAndWatchedAgainOnceSettled) {
  EXPECT_EQ(mirror_->compare_with_copy(), GetParam());
  const uint32_t address = 0x00900000, p = address / page_;
  Unwatch(address);
  // Memory for the copy is committed in whole chunks, so a single unwatched page costs one full
  // chunk; comparing by hash commits none.
  EXPECT_EQ(mirror_->copy_committed_bytes(), GetParam() ? GuestMemory::kCopyChunk : 0u);

  // Unchanged: compared, nothing uploaded, and no write fault needed.
  uint64_t before = Uploaded();
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(Uploaded(), before);
  EXPECT_GE(mirror_->counters.unwatched_bytes_compared, page_);
  // Changed without any fault (the page is not protected): uploaded.
  const uint64_t faults = memory_.handled_write_faults();
  Guest(address + 100)[0] ^= 0x77;
  EXPECT_EQ(memory_.handled_write_faults(), faults);
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  // A single changed byte uploads the whole page.
  EXPECT_EQ(Uploaded(), before + page_);
  EXPECT_EQ(Mirror(address, page_), GuestBytes(address, page_));

  // Unchanged for the rewatch window (120 frames at 60 a second): watched
  // again, and validated and protected at the request after.
  Frames(119);
  // The window runs from the request that last found a change, not from the last request. This one
  // finds the page unchanged and so does not restart it: one more frame makes 120.
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(mirror_->page_record(p).state, GuestMemory::kUnwatched) << "119 frames are not enough";
  Frames(1);
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(mirror_->page_record(p).state, GuestMemory::kWatched);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_FALSE(mirror_->IsPageValid(p));
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_TRUE(mirror_->IsPageValid(p));
  EXPECT_EQ(Mirror(address, page_), GuestBytes(address, page_));
}

INSTANTIATE_TEST_SUITE_P(CopyOrHash, UnwatchedPagesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CpuCopy" : "Hash"; });

TEST_F(GuestMemoryTest, AFailedCommitOfTheCopyFallsBackToHashes) {
  // With a limit of 0 the very first commit fails. That happens when the page becomes unwatched,
  // so the log capture has to start before Unwatch.
  mirror_->SetCopyCommitLimitForTesting(0);
  rex::log::BeginCapture();
  const uint32_t address = 0x00A00000;
  Unwatch(address);
  EXPECT_TRUE(rex::log::CapturedContains("could not commit memory for the unwatched pages' copy"));
  rex::log::EndCapture();
  // Unwatch has already checked that the page is unwatched: losing the copy changes how pages are
  // compared, not whether they may be unwatched.
  EXPECT_FALSE(mirror_->compare_with_copy());
  Frames(1);
  EXPECT_FALSE(mirror_->compare_with_copy()) << "the copy is gone for good";
  const uint64_t before = Uploaded();
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  // Already the first comparison after the fallback finds the page unchanged, without an upload to
  // start from.
  EXPECT_EQ(Uploaded(), before) << "compared by hash";
  Guest(address)[1] ^= 1;
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(Mirror(address, page_), GuestBytes(address, page_));
}

TEST_F(GuestMemoryTest, UnwatchingTurnedOffWatchesPagesAgain) {
  const uint32_t address = 0x00B00000, p = address / page_;
  Unwatch(address);
  rex::cvar::SetFlagByName("native_x_renderer_unwatch_rewritten", "false");
  Frames(1);
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(mirror_->page_record(p).state, GuestMemory::kWatched);
  // Unlike a page that has settled, which needs a second request, this one is watched and
  // validated in the same request.
  EXPECT_TRUE(mirror_->IsPageValid(p)) << "validated at that request";
  const uint32_t other = 0x00B80000;
  // Twelve rewrites in consecutive frames, four more than would otherwise unwatch the page.
  for (int i = 0; i < 12; ++i) {
    Rewrite(other);
    Frames(1);
  }
  EXPECT_EQ(mirror_->page_record(other / page_).state, GuestMemory::kWatched);
}

TEST_F(GuestMemoryTest, TextureDataOverAnUnwatchedPageBecomesGpuData) {
  const uint32_t address = 0x00C00000, p = address / page_;
  Unwatch(address);
  Guest(address)[0] ^= 1;
  // A depth above 0 marks requests as made for texture data. Set back to 0 right after, so that
  // later requests count as ordinary ones.
  mirror_->texture_request_depth = 1;
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  mirror_->texture_request_depth = 0;
  EXPECT_EQ(mirror_->page_record(p).state, GuestMemory::kGpuData);
  EXPECT_EQ(mirror_->page_record(p).flags, GuestMemory::kFlagTextureData);
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  EXPECT_TRUE(mirror_->IsPageValid(p));
  EXPECT_TRUE(mirror_->IsPageGpuWritten(p)) << "validated with the GPU-written mark in the same pass";
  EXPECT_EQ(Mirror(address, page_), GuestBytes(address, page_));
}

TEST_F(GuestMemoryTest, ResolveMarksMakeGpuDataUntilUnmarked) {
  const uint32_t address = 0x00D00000, p = address / page_;
  Unwatch(address);
  mirror_->MarkResolved(address, 2 * page_);
  // The first page was unwatched and the second never requested; both must end in the same state,
  // valid without any upload.
  for (uint32_t q : {p, p + 1}) {
    EXPECT_EQ(mirror_->page_record(q).state, GuestMemory::kGpuData);
    EXPECT_EQ(mirror_->page_record(q).flags, GuestMemory::kFlagResolved);
    EXPECT_TRUE(mirror_->IsPageValid(q) && mirror_->IsPageGpuWritten(q));
  }
  EXPECT_EQ(mirror_->unwatched_page_count(), 0);
  // Requests of resolved pages count no rewrites.
  for (int i = 0; i < 10; ++i) Rewrite(address);
  // Unwatch had counted eight, so marking the page also cleared its count, and the ten requests
  // added nothing.
  EXPECT_EQ(mirror_->page_record(p).rewrite_count, 0);
  mirror_->UnmarkResolved(address, 2 * page_);
  // The page goes back to watched, not to the unwatched state it had before the resolve.
  EXPECT_EQ(mirror_->page_record(p).state, GuestMemory::kWatched);
  EXPECT_EQ(mirror_->page_record(p).flags, 0);
  // Of the 16 pages given only the first lies inside the 512 MiB.
  mirror_->MarkResolved(0x1FFFF000, 0x10000);  // cut at the end of the mirror
  EXPECT_EQ(mirror_->page_record(0x1FFFF000 / page_).state, GuestMemory::kGpuData);
}

// The counter rises only for copies that need no barrier, so a value that stays the same after an
// upload means a barrier was asked for.
TEST_F(GuestMemoryTest, CopiesAskForABarrierOnlyWhereTheyOverlap) {
  const uint32_t a = 0x00E00000, b = 0x00E10000;
  ASSERT_TRUE(mirror_->RequestRange(a, page_));  // the buffer enters the copy state: a barrier
  EXPECT_EQ(mirror_->copies_without_barrier.load(), 0u);
  ASSERT_TRUE(mirror_->RequestRange(b, page_));
  EXPECT_EQ(mirror_->copies_without_barrier.load(), 1u) << "another page: no barrier";
  Guest(a)[0] ^= 1;
  // The page was already copied to since the last barrier, and two copies to the same bytes must
  // be kept in order.
  ASSERT_TRUE(mirror_->RequestRange(a, page_));
  EXPECT_EQ(mirror_->copies_without_barrier.load(), 1u) << "a page of this generation: a barrier";
  mirror_->MakeReadable();
  Guest(b)[0] ^= 1;
  ASSERT_TRUE(mirror_->RequestRange(b, page_));
  EXPECT_EQ(mirror_->copies_without_barrier.load(), 1u) << "the buffer left the copy state: a barrier";
  EXPECT_EQ(Mirror(a, page_), GuestBytes(a, page_));
  EXPECT_EQ(Mirror(b, page_), GuestBytes(b, page_));
}

TEST_F(GuestMemoryTest, MakeReadableTransitionsOnceAfterUploads) {
  using namespace Diligent;
  const auto readable = RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_INDEX_BUFFER;
  ASSERT_TRUE(mirror_->RequestRange(0x00F00000, page_));
  mirror_->MakeReadable();
  EXPECT_EQ(mirror_->buffer()->GetState(), readable);
  // A second call with no upload between does nothing: the recorded state,
  // changed behind its back, stays.
  mirror_->buffer()->SetState(RESOURCE_STATE_SHADER_RESOURCE);
  mirror_->MakeReadable();
  EXPECT_EQ(mirror_->buffer()->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
  // SetState changes only the state recorded for the buffer and makes no GPU transition. The true
  // state has to be back before the next upload, whose barrier starts from the recorded one.
  mirror_->buffer()->SetState(readable);
  Guest(0x00F00000)[0] ^= 1;
  ASSERT_TRUE(mirror_->RequestRange(0x00F00000, page_));
  EXPECT_FALSE(mirror_->mirror_readable());
  mirror_->MakeReadable();
  EXPECT_EQ(mirror_->buffer()->GetState(), readable);
}

TEST_F(GuestMemoryTest, UploadsAheadCompareAnUnwatchedPageOncePerBatch) {
  const uint32_t address = 0x01000000;
  Unwatch(address);
  const uint64_t compared = mirror_->counters.unwatched_bytes_compared;
  // Opens a batch by hand: a new number first, then the flag that makes requests belong to it.
  ++mirror_->ahead_batch_number;
  mirror_->in_ahead_batch = true;
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  Guest(address)[0] ^= 1;
  // This request succeeds although the mirror now lacks the changed byte. The page is unwatched,
  // so no fault reported the write, and only a request after the batch picks it up.
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  mirror_->in_ahead_batch = false;
  EXPECT_EQ(mirror_->counters.unwatched_bytes_compared, compared + page_) << "the second request skips it";
  ASSERT_TRUE(mirror_->RequestRange(address, page_));
  EXPECT_EQ(Mirror(address, page_), GuestBytes(address, page_)) << "compared again after the batch";
}

TEST_F(GuestMemoryTest, ListsOf47And48PagesReadBackEqual) {
  // 48 or more checks run on the workers, fewer on the calling thread alone;
  // both give what guest memory holds.
  for (uint32_t pages : {47u, 48u, 300u}) {
    // The ranges do not overlap: 47 pages start at 0x04F00000, 48 at 0x05000000 and 300 at
    // 0x14C00000, which still ends inside the 512 MiB.
    const uint32_t address = 0x02000000 + pages * 0x100000;
    Fill(address, pages * page_, static_cast<uint8_t>(pages));
    ASSERT_TRUE(mirror_->RequestRange(address, pages * page_));
    // Changes one byte in every fifth page, at an offset equal to the page's index, so changed and
    // unchanged pages alternate in the list.
    for (uint32_t i = 0; i < pages; i += 5) Guest(address + i * page_)[i] ^= 0x33;
    ASSERT_TRUE(mirror_->RequestRange(address, pages * page_));
    EXPECT_EQ(Mirror(address, pages * page_), GuestBytes(address, pages * page_)) << pages;
  }
}

TEST_F(GuestMemoryTest, WindowsFollowTheFrameRate) {
  struct Case {
    double frame_ms;
    uint32_t rewrite, rewatch;
  };
  // At 120 frames a second the windows double to 32 and 240 frames, which keeps 240 frames at two
  // seconds. At 30 and at 4 frames a second they stay at 16 and 120 and do not shrink further.
  const Case cases[] = {{8.333333333333334, 32, 240}, {33.3, 16, 120}, {250.0, 16, 120}};
  // Static, so that the clock's lambda can use them without a capture.
  static std::atomic<uint64_t> now{0};
  static std::atomic<uint64_t> step{0};
  for (const Case& c : cases) {
    // A new mirror for each case, so that no frame times of the previous rate enter the
    // measurement.
    auto mirror = std::make_unique<GuestMemory>(memory_, device_, *queue_);
    now = 1;
    step = static_cast<uint64_t>(c.frame_ms * 1e6);
    // Each call moves the clock one step on and returns the new time, 8333333 ns further in the
    // first case. Set before Initialize, so the real clock is not mixed in.
    mirror->SetClockForTesting([] { return now.fetch_add(step) + step; });
    ASSERT_TRUE(mirror->Initialize());
    for (int i = 0; i < 2000; ++i) mirror->EndFrame();
    EXPECT_EQ(mirror->rewrite_window(), c.rewrite) << c.frame_ms;
    EXPECT_EQ(mirror->rewatch_window(), c.rewatch) << c.frame_ms;
  }
}

TEST(CheckThreadCountTest, FollowsTheSettingAndTheProcessor) {
  struct Case {
    int32_t setting;
    uint32_t processors, threads;
  };
  // A setting of -1 chooses by processor count: none below 8, then one at 8, two at 12 and three
  // from 16 up, however many there are. Other settings are taken as they are, up to 8, even with
  // fewer processors than threads.
  const Case cases[] = {{-1, 2, 0},  {-1, 7, 0},  {-1, 8, 1},  {-1, 12, 2}, {-1, 16, 3},
                        {-1, 19, 3}, {-1, 64, 3}, {0, 64, 0},  {12, 4, 8},  {5, 1, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(CheckThreadCount(c.setting, c.processors), c.threads) << c.setting << " with " << c.processors;
  }
}

TEST(CheckWorkersTest, EveryItemOnceInChunks) {
  CheckWorkers workers(3);
  ASSERT_EQ(workers.thread_count(), 3u);
  for (uint32_t count : {0u, 1u, 47u, 48u, 1000u}) {
    std::vector<std::atomic<int>> seen(count);
    auto job = [&](uint32_t first, uint32_t end) {
      EXPECT_LE(end - first, 8u);
      for (uint32_t i = first; i < end; ++i) seen[i].fetch_add(1);
    };
    // Run must return only when each chunk is done, since the counts are read right after it. 47
    // items make five chunks of 8 and one of 7; 0 items make no call that would touch the empty
    // vector.
    workers.Run(count, 8, CheckWorkers::Job(job));
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " item " << i;
  }
}

TEST(CheckWorkersTest, TheCallerTakesChunksBesideTheWorkers) {
  // A worker's chunk waits until the calling thread has run one: without the
  // caller taking chunks this never ends.
  CheckWorkers workers(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> caller_ran{false};
  std::atomic<int> worker_chunks{0};
  // A plain string is enough: only the one worker writes it, and it is read after the last Run has
  // returned.
  std::string worker_name;
  auto job = [&](uint32_t, uint32_t) {
    if (std::this_thread::get_id() == caller) {
      caller_ran = true;
      return;
    }
    worker_name = rex::thread::current_thread_name();
    ++worker_chunks;
    while (!caller_ran) std::this_thread::yield();
  };
  for (int round = 0; round < 20; ++round) {
    // Reset between runs, while no job is running, so that the worker has to wait for the caller
    // anew each round.
    caller_ran = false;
    // Two chunks of one item. If the worker takes one, it waits in it and the other is left for
    // the caller; if the caller is quick enough it takes both.
    workers.Run(2, 1, CheckWorkers::Job(job));
    EXPECT_TRUE(caller_ran);
  }
  // The caller may have taken every chunk in all twenty rounds, and then no worker name was
  // recorded.
  if (worker_chunks > 0) {
    EXPECT_EQ(worker_name, "RizoreZAzazided memory checks 0");
  }

  CheckWorkers none(0);
  int calls = 0;
  auto whole = [&](uint32_t first, uint32_t end) {
    ++calls;
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 100u);
    EXPECT_EQ(std::this_thread::get_id(), caller);
  };
  // The chunk size of 8 is not applied here: the job gets the range 0 to 100 whole.
  none.Run(100, 8, CheckWorkers::Job(whole));
  EXPECT_EQ(calls, 1) << "without workers, one call on the caller's thread";
}

TEST_F(GuestMemoryTest, TheMappingThreadReadsEveryPageOnce) {
  rex::cvar::SetFlagByName("native_x_renderer_map_guest_memory", "true");
  rex::log::BeginCapture();
  // A second mirror over the same guest memory, beside the fixture's, made after the setting was
  // changed and the log capture begun, so that both cover its start.
  GuestMemory mirror(memory_, device_, *queue_);
  ASSERT_TRUE(mirror.Initialize());
  // The thread logs its result when it is done, so it has to be joined before the log is searched.
  mirror.JoinMapAheadForTesting();
  EXPECT_TRUE(rex::log::CapturedContains("guest memory mapped ahead in"));
  EXPECT_TRUE(rex::log::CapturedContains("(0 pages without access) (D108)"));
  rex::log::EndCapture();
}

}  // namespace
