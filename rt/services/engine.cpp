// The engine's road to the card (stream, package, task, answer), the NPU
// set-up calls and the card's bandwidth test.

#include "engine.h"

#include <algorithm>

#include "core/admission.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/modules.h"
#include "tirm/rt/exchange.h"
#include "tirm_rt/context.h"

namespace tirm::rt {

namespace {

// Upper end of the accepted affinity sets, itself included.
constexpr std::uint32_t k_max_affinity = 7;
// Most results one bandwidth test can hand back; it must match the length of the results array in
// tirmrtEngineP2pBwResult, since the copy into that array is bounded by this number and by nothing
// else.
constexpr std::size_t k_max_p2p_results = 16;

// Both structs are shared with C callers, so their sizes are pinned with no padding: 17 words are
// the count and 16 results. Changing k_max_p2p_results or either layout alone breaks the
// agreement.
static_assert(sizeof(tirmrtEngineP2pBwResult) == 17 * sizeof(std::uint32_t));
static_assert(sizeof(tirmrtEngineIODims) == 33 * sizeof(std::int32_t));

// Refuses 0 as well as anything above the limit: 1 and 7 pass, 0 and 8 do not.
bool valid_affinity(std::uint32_t set) {
    return set >= 1 && set <= k_max_affinity;
}

}  // namespace

// Fills env with the ids a package header needs. A null stream is also replaced through the
// reference by the current context's default stream, so callers must go on with the stream as it
// is after this call. On a non-zero status neither output may be used.
std::uint32_t resolve_stream(tirmrtStream& stream, stream_env& env) {
    if (stream == nullptr) {
        return current_default_stream(stream, env);
    }
    return tirmrtGetEnviromentByStream(stream, &env);
}

// Sends what request_ already holds, so one of its builder calls, such as run_model, has to come
// first. The api number is read back from the request, which keeps the header type and the log
// lines in step with the body.
std::uint32_t engine::invoke(tirmrtStream stream, const stream_env& env, std::int32_t timeout,
                             bool expect_reply) {
    const std::uint8_t api = request_.get_api();
    const pkg::head hd =
        make_head(env, pkg::make_type(pkg::KIND_RUNTIME, pkg::runtime::ENGINE, api));
    const exchange_result sent =
        exchange(request_, &response_, stream, hd, {timeout, expect_reply, 0});
    // These branches only log; the status is chosen below. A failure at another stage, such as the
    // stream or the task, is returned without a line from here.
    if (sent.at == exchange_stage::encode) {
        TIRM_LOG_ERROR(k_engine_tag, "Encode api({}) failed.", api);
    } else if (sent.at == exchange_stage::decode) {
        TIRM_LOG_ERROR(k_engine_tag, "Decode api({}) response failed.", api);
    }
    // Without an expected reply the call ends here, because response_ holds no answer to read.
    // Encode and decode failures get the engine's own codes.
    if (!sent.ok() || !expect_reply) {
        return sent.status_or(k_engine_encode, k_engine_decode);
    }
    // A completed exchange only proves that an answer arrived and was decoded; whether the card
    // did the work is told by the status inside it. Every non-zero card status becomes
    // k_engine_card, so the card's own number is found only in the log.
    const std::int32_t card_status = response_.get_status();
    if (card_status != 0) {
        TIRM_LOG_ERROR(k_engine_tag, "Request api({}) return failed({}).", api, card_status);
        return k_engine_card;
    }
    return TIRM_SUCC;
}

// Leaves results as it was when the call fails, and replaces its whole content on success. The
// list is not shortened here; its length is whatever the answer carried.
std::uint32_t engine::start_p2p(std::vector<std::uint32_t>& results, std::uint32_t mode,
                                std::uint64_t size) {
    TIRM_LOG_DEBUG(k_engine_tag, "tirmrt engine p2p...");
    if (const std::uint32_t status =
            call([&](pkg::host::engine_request& r) { r.p2p(mode, size); })) {
        return status;
    }
    results = response_.get_p2p_result();
    return TIRM_SUCC;
}

// Resolves the stream before building anything, so a bad stream costs no request. With
// expect_reply false, success means no more than that the request was sent: the model may still be
// running or may fail later.
std::uint32_t engine::execute(std::uint64_t model_id, std::uint64_t context_id, std::uint32_t group,
                              const engine_io& io, tirmrtStream stream, bool expect_reply) {
    stream_env env{};
    if (const std::uint32_t status = resolve_stream(stream, env)) {
        return status;
    }
    TIRM_LOG_DEBUG(k_engine_tag, "io batch: {}, input: {}, output: {}.", io.batch_size,
                   io.inputs.size(), io.outputs.size());
    pkg::host::engine_run_io run;
    run.batch = static_cast<std::uint32_t>(io.batch_size);
    // The request takes each buffer's reference and size, in the caller's order; no buffer content
    // is read here.
    for (const engine_io_buffer& b : io.inputs) {
        run.inputs.push_back({b.buffer, b.size});
    }
    for (const engine_io_buffer& b : io.outputs) {
        run.outputs.push_back({b.buffer, b.size});
    }
    request_.run_model(model_id, context_id, group, run, 0);
    // The time-out of -1 sets no limit, since a model run has no known upper bound here.
    return invoke(stream, env, -1, expect_reply);
}

}  // namespace tirm::rt

// ------------------------------------------------------------ C interface

using namespace tirm;
using namespace tirm::rt;

// The kind travels as a single byte, so only its low eight bits reach the card.
tirmrtStatus tirmrtEngineInit(tirmrtEngineVNpuKind kind) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    return guarded(
        [&] {
            return engine().call([&](tirm::pkg::host::engine_request& r) {
                r.init_npu(static_cast<std::uint8_t>(kind));
            });
        },
        k_engine_encode);
}

tirmrtStatus tirmrtEngineFinalize(void) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    return guarded(
        [&] { return engine().call([](tirm::pkg::host::engine_request& r) { r.final_npu(); }); },
        k_engine_encode);
}

tirmrtStatus tirmrtEngineGetVNpuKind(tirmrtEngineVNpuKind* npuKind) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (npuKind == nullptr) {
        return null_pointer(__func__, __LINE__, "npuKind");
    }
    return guarded(
        [&] {
            // The engine is named, not a temporary, because the answer is read from it after the
            // call has returned.
            engine e;
            const std::uint32_t status =
                e.call([](tirm::pkg::host::engine_request& r) { r.get_npu_type(); });
            // The caller's variable keeps its old value on failure.
            if (status == TIRM_SUCC) {
                *npuKind = e.response().get_npu_type();
            }
            return status;
        },
        k_engine_encode);
}

// The model id is tested before the set, so a call with both wrong reports the id. Neither error
// reaches the card.
tirmrtStatus tirmrtEngineSetAffinity(uint64_t modelId, uint32_t set) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (!valid_affinity(set)) {
        TIRM_LOG_ERROR(k_engine_tag, "invalid affinity set");
        return k_engine_invalid;
    }
    return guarded(
        [&] {
            return engine().call(
                [&](tirm::pkg::host::engine_request& r) { r.set_affinity(modelId, set); });
        },
        k_engine_encode);
}

tirmrtStatus tirmrtEngineGetAffinity(uint64_t modelId, uint32_t* set) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (set == nullptr) {
        return null_pointer(__func__, __LINE__, "set");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status =
                e.call([&](tirm::pkg::host::engine_request& r) { r.get_affinity(modelId); });
            if (status == TIRM_SUCC) {
                *set = e.response().get_affinity();
            }
            return status;
        },
        k_engine_encode);
}

// Affinity per engine context is not supported: with valid arguments the
// calls answer so without reaching the card.
tirmrtStatus tirmrtEngineSetContextAffinity(uint64_t modelId, uint64_t contextId, uint32_t set) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (contextId == 0) {
        return invalid_id(__func__, __LINE__, "context", contextId);
    }
    if (!valid_affinity(set)) {
        TIRM_LOG_ERROR(k_engine_tag, "invalid affinity set");
        return k_engine_invalid;
    }
    return k_engine_unsupported;
}

// *set is never written, even when all arguments are valid, so callers must not read it after this
// call.
tirmrtStatus tirmrtEngineGetContextAffinity(uint64_t modelId, uint64_t contextId, uint32_t* set) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (contextId == 0) {
        return invalid_id(__func__, __LINE__, "context", contextId);
    }
    if (set == nullptr) {
        return null_pointer(__func__, __LINE__, "set");
    }
    return k_engine_unsupported;
}

// The new id comes from the card's answer and is stored only on success; on failure *contextId is
// unchanged.
tirmrtStatus tirmrtEngineCreateContext(uint64_t modelId, uint64_t* contextId) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (modelId == 0) {
        return invalid_id(__func__, __LINE__, "model", modelId);
    }
    if (contextId == nullptr) {
        return null_pointer(__func__, __LINE__, "contextId");
    }
    return guarded(
        [&] {
            engine e;
            const std::uint32_t status =
                e.call([&](tirm::pkg::host::engine_request& r) { r.create_context(modelId); });
            if (status == TIRM_SUCC) {
                *contextId = e.response().get_context_id();
            }
            return status;
        },
        k_engine_encode);
}

// A null bw returns before anything is written. For a zero mode or size bw is left untouched too,
// its count included, unlike a failure of the test itself.
tirmrtStatus tirmrtEngineP2pBwTest(tirmrtEngineP2pBwResult* bw, uint32_t mode, uint64_t size) {
    TIRM_RT_ADMIT_CALL();
    log_start(__func__, __LINE__);
    if (bw == nullptr) {
        return invalid(__func__, __LINE__, "bw", static_cast<const void*>(bw), k_engine_nil);
    }
    if (mode == 0) {
        return invalid(__func__, __LINE__, "mode", mode);
    }
    if (size == 0) {
        return invalid(__func__, __LINE__, "size", size, k_engine_nil);
    }
    TIRM_LOG_DEBUG(k_engine_tag, "Start P2P bandwidth test, mode: {}, size: {}", mode, size);
    const std::uint32_t status = guarded(
        [&] {
            std::vector<std::uint32_t> results;
            const std::uint32_t ret = engine().start_p2p(results, mode, size);
            if (ret == TIRM_SUCC) {
                // Bounds the copy by the caller's array: 20 results from the card give a count of
                // 16 and the first 16 values, while 3 give a count of 3.
                const std::size_t count = std::min(results.size(), k_max_p2p_results);
                bw->count = static_cast<std::uint32_t>(count);
                // Clears the whole array first, so entries past count read as zero and not as
                // values of an earlier test.
                std::fill(std::begin(bw->results), std::end(bw->results), 0u);
                std::copy_n(results.begin(), count, bw->results);
            }
            return ret;
        },
        k_engine_encode);
    // A failed test resets count only; results may still hold old values, so callers have to go by
    // count.
    if (status != TIRM_SUCC) {
        bw->count = 0;
        TIRM_LOG_ERROR(k_engine_tag, "Failed to run P2P bandwidth test, ret: {:#x}", status);
    }
    TIRM_LOG_DEBUG(k_engine_tag, "Finish P2P bandwidth test.");
    return status;
}
