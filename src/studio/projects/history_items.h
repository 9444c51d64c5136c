#pragma once
// A project seen as items with an identity, the unit of its history: each scalar of the document
// ("style", "montage.fps"), each shot, character, set, clip and audio clip by its ID ("shots/s1"),
// the order of each of those lists ("shots"), and each media entry by its path ("media/plans/a.mp4").
// A list whose IDs are not all set and distinct is one item of its own ("shots[]"). Values are the
// compact JSON of the item. Shares, backup records and the save time are facts rather than edits:
// they are no items, so undo never touches them.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/projects/project.h"

namespace studio {

using Items = std::map<std::string, std::string, std::less<>>;

// One item's change; an absent value means the item does not exist on that side.
struct ItemChange {
    std::string key;
    std::optional<std::string> before, after;
};

Items ItemsOf(const Project& p);
// The changes that turn `before` into `after`, in key order.
std::vector<ItemChange> DiffItems(const Items& before, const Items& after);
// The same as DiffItems(ItemsOf(before with beforeMedia), ItemsOf(after)), found by comparing the
// records: only the items that differ are encoded, so an edit of one shot of thousands costs
// that shot.
std::vector<ItemChange> DiffItems(const Project& before, const MediaMap& beforeMedia, const Project& after);
// The current value of one item, absent when the project has no such item.
std::optional<std::string> ItemOf(const Project& p, std::string_view key);
// Gives each key its value (absent removes the item); lists touched are rebuilt in the order their
// order item gives. "HISTORY_CONFLICT:<key>" when the result would not be a whole document (an
// order naming a shot that is not there).
Result<> SetItems(Project& p, const std::vector<std::pair<std::string, std::optional<std::string>>>& values);

}  // namespace studio
