// Claimed names: taken at once for every producer, invisible to listings until committed, gone
// again when given up.
#include "studio/projects/reservation.h"

#include <gtest/gtest.h>

#include "studio/projects/media_library.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_summary.h"
#include "studio/projects/sandbox_testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listed(Projects& store, const std::string& id) {
    std::vector<std::string> out;
    auto page = store.Media(id, {});
    EXPECT_TRUE(page);
    if (page)
        for (auto& item : page->items) out.push_back(item.path);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Reservation, ClaimedNamesAreTakenButNotListedUntilCommitted) {
    testing::StoreSandbox box;
    auto p = box.Create("Film");
    fs::path folder = box.root / p.id / "plans";

    auto a = Reservation::Claim(folder, "Plan 1.MP4");
    auto b = Reservation::Claim(folder, "Plan 1.MP4");
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)->Path(), folder / "plan-1.mp4");
    EXPECT_EQ((*b)->Path(), folder / "plan-1-2.mp4");
    // Every other producer moves past a claim too.
    EXPECT_EQ(UniquePath(folder, "plan-1.mp4"), folder / "plan-1-3.mp4");
    EXPECT_TRUE(fs::exists(ReservationMarker((*a)->Path())));
    EXPECT_EQ(ReservationMarker((*a)->Path()), folder / ".plan-1.mp4.reserved");

    EXPECT_TRUE(listed(*box.store, p.id).empty());
    auto summary = box.store->Summary(p.id);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->media, 0);

    // The job writes its file and commits: listed from then on, with its size.
    box.Write(p.id, "plans/plan-1.mp4", "video bytes");
    (*a)->Commit();
    EXPECT_EQ(listed(*box.store, p.id), std::vector<std::string>{"plans/plan-1.mp4"});
    EXPECT_EQ(box.store->Summary(p.id)->media, 1);

    // A claim dropped uncommitted takes its file (complete or not) and its marker with it.
    box.Write(p.id, "plans/plan-1-2.mp4", "half");
    b->reset();
    EXPECT_FALSE(fs::exists(folder / "plan-1-2.mp4"));
    EXPECT_FALSE(fs::exists(ReservationMarker(folder / "plan-1-2.mp4")));
    a->reset();  // committed: stays
    EXPECT_TRUE(fs::exists(folder / "plan-1.mp4"));
    EXPECT_FALSE(fs::exists(ReservationMarker(folder / "plan-1.mp4")));
}

TEST(Reservation, MarkerNames) {
    EXPECT_EQ(ReservedName(".plan.mp4.reserved"), "plan.mp4");
    EXPECT_EQ(ReservedName(".reserved"), "");
    EXPECT_EQ(ReservedName("plan.mp4.reserved"), "");
    EXPECT_EQ(ReservedName(".studio"), "");
}

TEST(Reservation, ClaimInAMissingFolderFails) {
    testing::StoreSandbox box;
    auto r = Reservation::Claim(box.dir / "nowhere", "x.png");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("No such file or directory"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace studio
