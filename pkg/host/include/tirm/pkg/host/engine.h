#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tirm/pkg/host/runtime.h"

namespace tirm::runtime::engine::request {
class Payload;
}
namespace tirm::runtime::engine::response {
class Payload;
}

namespace tirm::pkg::host {

// One card buffer of a model run.
struct engine_buffer {
    std::uint64_t addr = 0;
    std::uint64_t size = 0;
};

// The buffers of one model run, in the model's input and output order.
struct engine_run_io {
    std::uint32_t batch = 0;
    std::vector<engine_buffer> inputs;
    std::vector<engine_buffer> outputs;
};

// One input or output in one shape group of a model.
struct engine_io_shape {
    std::uint64_t size = 0;  // bytes of the buffer it needs
    std::vector<std::uint64_t> dims;
    std::vector<std::uint64_t> aux_dims;  // kept with the group, read by nobody
};

// One input or output of a model.
struct engine_io_meta {
    std::string name;
    std::uint8_t layout = 0;              // a Layout value
    std::uint8_t data_type = 0;           // a DataType value
    std::vector<engine_io_shape> shapes;  // one per shape group
};

// The IO description of a model, in the order of the card's answer.
struct engine_io_info {
    std::vector<engine_io_meta> inputs;
    std::vector<engine_io_meta> outputs;
};

// One engine API call. No setter clears a field an earlier setter wrote.
class engine_request : public runtime_request {
  public:
    engine_request();
    ~engine_request() override;

    void init_npu(std::uint8_t kind);
    void final_npu();
    void get_npu_type();
    void load_model(std::uint64_t address, std::uint64_t size);
    void get_model_version(std::uint64_t model_id);
    void get_model_type(std::uint64_t model_id);
    void get_memory_usage(std::uint64_t model_id);
    void unload_model(std::uint64_t model_id);
    void create_context(std::uint64_t model_id);
    void get_model_io_info(std::uint64_t model_id);
    // Appends the buffers of io to those the request already holds.
    void run_model(std::uint64_t model_id, std::uint64_t context_id, std::uint64_t group,
                   const engine_run_io& io, std::uint32_t run_option);
    void set_affinity(std::uint64_t model_id, std::uint32_t affinity);
    void get_affinity(std::uint64_t model_id);
    void p2p(std::uint32_t mode, std::uint64_t size);

    // The API number, as the header's type word carries it.
    std::uint8_t get_api() const;

  private:
    void set_model(int api, std::uint64_t model_id);

    tirm::runtime::engine::request::Payload* m_payload;
};

// The card's answer to one engine API call: decode checks that it carries what
// its API must return; an absent field reads as 0 or empty.
class engine_response : public runtime_response {
  public:
    engine_response();
    ~engine_response() override;

    bool decode(const void* data, std::uint32_t size) override;

    std::int32_t get_status() const;
    std::uint8_t get_npu_type() const;
    std::uint64_t get_model_id() const;
    std::string get_model_version() const;
    std::uint8_t get_model_type() const;
    std::uint64_t get_sys_size() const;
    std::uint64_t get_cmm_size() const;
    std::uint64_t get_context_id() const;
    std::uint32_t get_affinity() const;
    std::vector<std::uint32_t> get_p2p_result() const;
    engine_io_info get_io_info() const;

  private:
    bool check_payload() const;

    const tirm::runtime::engine::response::Payload* m_payload;
};

}  // namespace tirm::pkg::host
