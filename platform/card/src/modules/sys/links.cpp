/*
 * Records which module channel feeds which, so that a destination has at most one source while a
 * source may have several destinations. Two maps hold the same links from both sides, and link and
 * unlink change them together after checking the pair against a fixed table of modules. The
 * queries read one map each and clear their result first, so a refused query leaves no stale data.
 */
#include "modules/sys/links.h"

#include <algorithm>
#include <iterator>

#include "modules/params.h"

namespace tirm::sim::card_detail {
namespace {

// Groups and channels are counts, so valid ids run from 0 to one less; the two flags give the
// directions a module can be linked in.
struct linked_module {
    std::int32_t id;
    std::int32_t groups;
    std::int32_t channels;
    bool source;
    bool destination;
};

constexpr linked_module k_modules[] = {
    {TM_ID_VDEC, 256, 3, true, false},
    {TM_ID_IVPS, 256, 5, true, true},
    {TM_ID_VENC, 1, 64, false, true},
};

const linked_module* module_of(const TM_MOD_INFO_T& end) {
    const auto* m = std::find_if(std::begin(k_modules), std::end(k_modules),
                                 [&end](const linked_module& x) { return x.id == end.mod_id; });
    // The end test comes first because the later ones read through m. A TM_ID_VDEC channel of 2
    // passes and 3 does not.
    if (m == std::end(k_modules) || end.grp_id < 0 || end.grp_id >= m->groups || end.chn_id < 0 ||
        end.chn_id >= m->channels) {
        return nullptr;
    }
    return m;
}

bool same_end(const TM_MOD_INFO_T& a, const TM_MOD_INFO_T& b) {
    return a.mod_id == b.mod_id && a.grp_id == b.grp_id && a.chn_id == b.chn_id;
}

}  // namespace

bool link_table::known(const TM_MOD_INFO_T& end) {
    return module_of(end) != nullptr;
}

std::int32_t link_table::check_pair(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst) {
    const linked_module* from = module_of(src);
    const linked_module* to = module_of(dst);
    // The channel is left out of the comparison on purpose of the rule: a group cannot feed
    // itself, so TM_ID_IVPS group 4 may feed group 5 but no channel of group 4.
    if (from == nullptr || to == nullptr ||
        (src.mod_id == dst.mod_id && src.grp_id == dst.grp_id)) {
        return k_call_invalid;
    }
    // Both ends exist here, so a wrong direction, such as TM_ID_VENC to TM_ID_VDEC, gets a
    // different code from an unknown end.
    return from->source && to->destination ? k_call_ok : k_call_not_permitted;
}

std::int32_t link_table::link(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst) {
    if (const std::int32_t rc = check_pair(src, dst); rc != k_call_ok) {
        return rc;
    }
    const auto bound = by_destination_.find(key_of(dst));
    // Repeating a link is k_call_exists; a second source for the same destination is k_call_busy.
    if (bound != by_destination_.end()) {
        return same_end(bound->second, src) ? k_call_exists : k_call_busy;
    }
    std::vector<TM_MOD_INFO_T>& dests = by_source_[key_of(src)];
    // Tested before either map gains the link, so a refusal leaves them in step. The limit also
    // bounds the copy in destinations_of.
    if (dests.size() >= TM_LINK_DEST_MAX) {
        return k_call_no_space;
    }
    dests.push_back(dst);
    by_destination_.emplace(key_of(dst), src);
    return k_call_ok;
}

std::int32_t link_table::unlink(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst) {
    if (const std::int32_t rc = check_pair(src, dst); rc != k_call_ok) {
        return rc;
    }
    const auto bound = by_destination_.find(key_of(dst));
    if (bound == by_destination_.end() || !same_end(bound->second, src)) {
        return k_call_no_entry;
    }
    by_destination_.erase(bound);
    // Needs no test for a miss, as link enters every pair in both maps.
    const auto from = by_source_.find(key_of(src));
    std::vector<TM_MOD_INFO_T>& dests = from->second;
    dests.erase(std::find_if(dests.begin(), dests.end(),
                             [&dst](const TM_MOD_INFO_T& d) { return same_end(d, dst); }));
    // An emptied list is removed so that destinations_of answers k_call_no_entry rather than a
    // count of 0.
    if (dests.empty()) {
        by_source_.erase(from);
    }
    return k_call_ok;
}

std::int32_t link_table::source_of(const TM_MOD_INFO_T& dst, TM_MOD_INFO_T* src) const {
    *src = TM_MOD_INFO_T{};
    if (!known(dst)) {
        return k_call_invalid;
    }
    const auto bound = by_destination_.find(key_of(dst));
    if (bound == by_destination_.end()) {
        return k_call_no_entry;
    }
    *src = bound->second;
    return k_call_ok;
}

std::int32_t link_table::destinations_of(const TM_MOD_INFO_T& src, TM_LINK_DEST_T* dests) const {
    *dests = TM_LINK_DEST_T{};
    if (!known(src)) {
        return k_call_invalid;
    }
    const auto from = by_source_.find(key_of(src));
    if (from == by_source_.end()) {
        return k_call_no_entry;
    }
    dests->count = static_cast<std::uint32_t>(from->second.size());
    std::copy(from->second.begin(), from->second.end(), dests->dests);
    return k_call_ok;
}

}  // namespace tirm::sim::card_detail
