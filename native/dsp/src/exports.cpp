// The C interface of the DSP module library: each function is its row, one
// call of native module 7 (dsp.h); no exception leaves a function.

#include "dsp.h"
#include "tirm_dsp.h"

namespace {

using API = tirm::pkg::native::DSP_API;
using tirm::dsp::dsp;
using tirm::proxy::in;
using tirm::proxy::nonnull;
using tirm::proxy::out;

}  // namespace

extern "C" {

// The core number is the call's one parameter and has no range test here; judging it is left to
// the card.
int32_t TIRM_DSP_PowerOn(int32_t core) {
    return dsp::run(TIRM_SITE, API::TM_DSP_PowerOn, in(core));
}

int32_t TIRM_DSP_PowerOff(int32_t core) {
    return dsp::run(TIRM_SITE, API::TM_DSP_PowerOff, in(core));
}

// The load runs inside the lambda, after the null test, so the file is looked up only for a path
// that is not null.
int32_t TIRM_DSP_LoadBin(int32_t core, const char* path, int32_t value) {
    return dsp::checked(TIRM_SITE, nonnull(path),
                        [&] { return tirm::dsp::TM_DSP_LoadBin(core, path, value); });
}

int32_t TIRM_DSP_EnableCore(int32_t core) {
    return dsp::run(TIRM_SITE, API::TM_DSP_EnableCore, in(core));
}

int32_t TIRM_DSP_DisableCore(int32_t core) {
    return dsp::run(TIRM_SITE, API::TM_DSP_DisableCore, in(core));
}

// The result leads the C signature but is an output: the card gets message, value1 and value2 in
// that order, and result is filled from the answer.
int32_t TIRM_DSP_PRC(int32_t* result, const TM_DSP_MESSAGE_T* message, int32_t value1,
                     int32_t value2) {
    return dsp::run(TIRM_SITE, API::TM_DSP_PRC, in(message, value1, value2), out(result),
                    nonnull({
                        result,
                        message,
                    }));
}

// The output stands between the inputs here, so value3 is the third parameter on the wire, not the
// fourth.
int32_t TIRM_DSP_Query(int32_t value1, int32_t value2, TM_DSP_QUERY_RESULT_T* result,
                       int32_t value3) {
    return dsp::run(TIRM_SITE, API::TM_DSP_Query, in(value1, value2, value3), out(result),
                    nonnull(result));
}

}  // extern "C"
