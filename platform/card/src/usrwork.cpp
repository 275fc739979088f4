/*
 * Answers every user-work request as unsupported, whatever the job holds.
 */
#include "service.h"

namespace tirm::sim::card_detail {

void service::run_usrwork(const job& j) { answer_unsupported(j); }

}  // namespace tirm::sim::card_detail
