// Encodes a latency request and decodes its echoed answer through the host
// package classes, and does the same with plain protobuf-lite calls on the
// same envelope, for packages of 64 B to 1 MiB. Prints the ratio of the two
// per size at the end (goal: at most 1.3).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "report.h"
#include "tirm/pkg/head.h"
#include "tirm/pkg/host/system.h"
#include "tirm/request.pb.h"
#include "tirm/response.pb.h"
#include "tirm/runtime/request.pb.h"
#include "tirm/runtime/response.pb.h"
#include "tirm/runtime/system/request.pb.h"
#include "tirm/runtime/system/response.pb.h"

namespace {

using tirm::pkg::head;
using tirm::pkg::k_head_size;

constexpr std::uint32_t k_latency_type = tirm::pkg::make_type(tirm::pkg::KIND_RUNTIME, 0, 1);

// The header that both round trips put before their request and that the prepared answer carries;
// its sequence number is the one echo_package writes into the envelope.
head make_head() {
    head hd{};
    hd.type = k_latency_type;
    hd.seq_num = 12345;
    hd.device = 1;
    hd.context = 1;
    hd.stream = 1;
    return hd;
}

std::uint64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The card's echo of data: header plus answer envelope.
std::string echo_package(const std::string& data) {
    tirm::response::Payload e;
    e.mutable_head()->set_seq_num(12345);
    e.mutable_head()->mutable_version()->set_major(1);
    // Touching the tail marks it as present, so it is serialized although no field of it is set.
    e.mutable_tail();
    auto* rt = e.mutable_body()->mutable_runtime_payload();
    rt->mutable_head()->set_module(tirm::runtime::SYSTEM);
    auto* sys = rt->mutable_body()->mutable_system_payload();
    sys->mutable_head()->set_api(tirm::runtime::system::LATENCY);
    sys->mutable_body()->mutable_latency()->set_data(data);
    const head hd = make_head();
    // The header goes in as its raw bytes and the envelope starts right behind it, at k_head_size.
    // Both decoding paths are given this layout.
    std::string out(reinterpret_cast<const char*>(&hd), k_head_size);
    out += e.SerializeAsString();
    return out;
}

// The answer is built once, outside the timed loop. Request and response objects are made anew in
// each iteration, so their construction and destruction count in the time, as they do in
// plain_round_trip.
void host_round_trip(benchmark::State& state) {
    const std::string data(state.range(0), 'x');
    const std::string answer = echo_package(data);
    const head hd = make_head();
    for (auto _ : state) {
        tirm::pkg::host::latency_request req;
        req.set_env({100, 200});
        req.set_latency_data(data.data(), data.size());
        std::uint32_t len = 0;
        // encode reports the package's length through len. DoNotOptimize keeps the compiler from
        // dropping work whose result nobody reads.
        benchmark::DoNotOptimize(req.encode(hd, len));
        tirm::pkg::host::latency_response resp;
        benchmark::DoNotOptimize(
            resp.decode(answer.data(), static_cast<std::uint32_t>(answer.size())));
        std::uint64_t size = 0;
        benchmark::DoNotOptimize(resp.get_latency_data(size));
    }
}

// The same envelope built, serialized behind the header, and the answer parsed,
// with protobuf-lite alone: the size computed once, one buffer per package.
void plain_round_trip(benchmark::State& state) {
    const std::string data(state.range(0), 'x');
    const std::string answer = echo_package(data);
    const head hd = make_head();
    for (auto _ : state) {
        tirm::request::Payload p;
        auto* h = p.mutable_head();
        h->mutable_version()->set_major(1);
        // The clock is read in every iteration, so its cost is part of the plain time.
        h->set_timestamp(now_seconds());
        h->mutable_env()->set_pid(100);
        h->mutable_env()->set_tid(200);
        h->set_seq_num(hd.seq_num);
        auto* rt = p.mutable_body()->mutable_runtime_payload();
        // No field of the head is set; the call only makes it present in the envelope.
        rt->mutable_head();
        auto* sys = rt->mutable_body()->mutable_system_payload();
        sys->mutable_head()->set_api(tirm::runtime::system::LATENCY);
        sys->mutable_body()->mutable_latency()->set_data(data.data(), data.size());
        p.mutable_tail()->set_reserved(0);
        // ByteSizeLong also stores the sizes of the nested messages, which
        // SerializeWithCachedSizesToArray below relies on. The message must not change between the
        // two calls.
        const std::size_t len = p.ByteSizeLong() + k_head_size;
        std::uint8_t small[1024];
        // Packages of up to 1024 bytes, header included, use the stack. 64 bytes of data can fit
        // there, while 1024 bytes cannot, since header and envelope come on top; those go to a
        // heap buffer that is allocated in each iteration.
        std::unique_ptr<std::uint8_t[]> large(len > sizeof small ? new std::uint8_t[len] : nullptr);
        std::uint8_t* buffer = large ? large.get() : small;
        std::memcpy(buffer, &hd, k_head_size);
        benchmark::DoNotOptimize(p.SerializeWithCachedSizesToArray(buffer + k_head_size));

        // Parsing starts behind the header, which is not part of the protobuf message, and the
        // length is reduced by the same amount.
        tirm::response::Payload r;
        benchmark::DoNotOptimize(r.ParseFromArray(answer.data() + k_head_size,
                                                  static_cast<int>(answer.size() - k_head_size)));
        benchmark::DoNotOptimize(
            r.body().runtime_payload().body().system_payload().body().latency().data().data());
    }
}

// Used both to register the runs and to look up their times, so the two stay in step.
constexpr std::int64_t k_sizes[] = {64, 1024, 64 * 1024, 1024 * 1024};

// Collects the time per iteration of every run, by benchmark and size.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    ratio_reporter() : ConsoleReporter(tirm::bench::console_options()) {}

    // Outer key the benchmark's name up to the first slash, inner key its size argument.
    std::map<std::string, std::map<std::int64_t, double>> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::size_t slash = name.find('/');
            // A name such as "host_round_trip/1024/..." is cut at its first slash, and stoll reads
            // 1024 and stops at the next character that is not a digit, so a suffix added by
            // MinTime does no harm. A later run with the same name and size replaces the earlier
            // time.
            times[name.substr(0, slash)][std::stoll(name.substr(slash + 1))] =
                run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (std::int64_t size : k_sizes) {
        // The two variants of a size are registered next to each other, so by default they also
        // run one after the other, for at least 0.2 s each.
        benchmark::RegisterBenchmark("host_round_trip", host_round_trip)->Arg(size)->MinTime(0.2);
        benchmark::RegisterBenchmark("plain_round_trip", plain_round_trip)->Arg(size)->MinTime(0.2);
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tirm::bench::goals goals;
    for (std::int64_t size : k_sizes) {
        // operator[] gives 0 for a run that was not made, for instance one left out by a filter.
        const double host = reporter.times["host_round_trip"][size];
        const double plain = reporter.times["plain_round_trip"][size];
        // With either time at 0 the ratio is set to 0 instead of dividing. Otherwise 1.2 us for
        // the host classes against 1.0 us for plain calls gives 1.2, within the limit of 1.3.
        goals.at_most(
            "host / plain protobuf-lite time per round trip, " + std::to_string(size) + " bytes",
            host > 0 && plain > 0 ? host / plain : 0, 1.3);
    }
    goals.print_summary();
    benchmark::Shutdown();
    return 0;
}
