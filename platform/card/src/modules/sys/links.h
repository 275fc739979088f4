#pragma once

// The card's links between media module channels. A link joins a source
// channel to a destination channel; a source feeds up to TM_LINK_DEST_MAX
// destinations (kept in the order they were linked) and a destination has one
// source. The card links the modules of this table, each channel of a module
// in its group and channel ranges:
//
//   module              id  groups  channels  a source  a destination
//   video decoder       17     256         3       yes             no
//   image processing    13     256         5       yes            yes
//   video encoder        7       1        64        no            yes
//
// The refusals, in the order they are tested:
//   k_call_invalid        an end that is not a channel of the table, or both
//                         ends in one group of one module;
//   k_call_not_permitted  a source that cannot be one, or a destination that
//                         cannot be one (Link and UnLink);
//   k_call_exists         Link of a pair that is linked already;
//   k_call_busy           Link to a destination that has another source;
//   k_call_no_space       Link from a source with TM_LINK_DEST_MAX destinations;
//   k_call_no_entry       UnLink of a pair that is not linked, a look-up of a
//                         destination without source or of a source without
//                         destinations (its output is then zero).
//
// Not thread-safe: its owner guards it.

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "tirm_native/tm_sys.h"

namespace tirm::sim::card_detail {

class link_table {
  public:
    std::int32_t link(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst);
    std::int32_t unlink(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst);
    std::int32_t source_of(const TM_MOD_INFO_T& dst, TM_MOD_INFO_T* src) const;
    std::int32_t destinations_of(const TM_MOD_INFO_T& src, TM_LINK_DEST_T* dests) const;

    // True when the module address is a channel of a module the card links.
    static bool known(const TM_MOD_INFO_T& end);

  private:
    using key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
    static key key_of(const TM_MOD_INFO_T& end) { return {end.mod_id, end.grp_id, end.chn_id}; }
    // The first refusal of the pair's ends and roles, or k_call_ok.
    static std::int32_t check_pair(const TM_MOD_INFO_T& src, const TM_MOD_INFO_T& dst);

    std::map<key, std::vector<TM_MOD_INFO_T>> by_source_;
    std::map<key, TM_MOD_INFO_T> by_destination_;
};

}  // namespace tirm::sim::card_detail
