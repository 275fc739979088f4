/*
 * Answers peer-to-peer requests by handing them to the card's general refusal.
 */
#include "service.h"

namespace tirm::sim::card_detail {

void service::run_p2p(const job& j) { answer_unsupported(j); }

}  // namespace tirm::sim::card_detail
