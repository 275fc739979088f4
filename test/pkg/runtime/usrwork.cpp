// The user-worker packages (runtime module 4): file transfers both ways,
// starting and killing a worker, and data sent to and received from one.

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/runtime.h"

// Carries user-worker packages between the host's and the card's classes and checks that the
// values read back equal those put in. The constructor fixes the package type before a test body
// runs; the body then fills m_req_encode, calls carry_request, reads m_req_decode, and repeats the
// sequence for the answer with m_ack_encode, carry_answer and m_ack_decode. Blocks of bytes come
// from byte_pattern, so each position has a known value. Decoded blocks are pointers with a
// separate length, which the tests check before they compare bytes.
class UsrworkPkgTest
    : public RuntimeTest<tirm::pkg::host::usrwork_request, tirm::pkg::device::usrwork_response,
                         tirm::pkg::device::usrwork_request, tirm::pkg::host::usrwork_response> {
  protected:
    // GoogleTest builds a new fixture for each TEST_F, so this runs before every body, and values
    // set on the package objects in one test do not reach the next.
    UsrworkPkgTest() {
        m_head_type = tirm::pkg::make_type(tirm::pkg::KIND_RUNTIME, tirm::pkg::runtime::USRWORK, 0);
    }
};

namespace {

// size bytes, byte i = (factor * i + offset) mod 256.
std::vector<std::uint8_t> byte_pattern(std::size_t size, unsigned factor, unsigned offset) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low 8 bits, which is the mod 256: with factor 7 and offset 13, i = 35
        // gives 258, stored as 2. With an odd factor, as in the calls below, each run of 256 bytes
        // holds every value once, zero included. A size of 0 gives an empty vector.
        bytes[i] = static_cast<std::uint8_t>(factor * i + offset);
    }
    return bytes;
}

}  // namespace

// Host to card first, then card to host on the same objects. The transfer
// data travel as counted bytes: the first block starts with a zero byte and
// the second has one at index 181.
TEST_F(UsrworkPkgTest, TransferFile) {
    {
        const std::string src_path = "/test_program";
        const std::string dst_path = "/opt/bin/test_program";
        const std::uint32_t file_size = 1024;
        // Byte i is i mod 256 here, so zeros stand at 0, 256, 512 and 768; a copy that ended at a
        // zero byte would lose the data from the very start.
        const std::vector<std::uint8_t> file_data = byte_pattern(file_size, 1, 0);
        m_req_encode.transfer_file(
            src_path.c_str(), dst_path.c_str(),
            tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY::FILE_TRANSFER_FROM_HOST_TO_DEVICE);
        m_req_encode.set_data(file_data.data(), file_size);

        carry_request();
        EXPECT_EQ(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE, m_req_decode.get_api());
        EXPECT_EQ(src_path, m_req_decode.get_src_path());
        EXPECT_EQ(dst_path, m_req_decode.get_dst_path());
        EXPECT_EQ(
            tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY::FILE_TRANSFER_FROM_HOST_TO_DEVICE,
            m_req_decode.get_policy());
        // get_data reports the length through this pointer. Starting from 0 means that a length
        // left unwritten fails the size check and makes the loop below compare nothing.
        std::uint64_t received_data_size = 0;
        const std::uint8_t* received_data = m_req_decode.get_data(&received_data_size);
        EXPECT_NE(nullptr, received_data);
        EXPECT_EQ(file_size, received_data_size);
        // EXPECT_NE records a failure but lets the test go on, so the null case must be kept out
        // of the loop here.
        if (received_data != nullptr) {
            const std::uint8_t* data_ptr = received_data;
            // The bound is the smaller of the received and the expected size, so a wrong length
            // shows as a failed check and not as a read past the end of either block.
            for (std::size_t i = 0; i < std::min<std::size_t>(received_data_size, file_size); ++i) {
                EXPECT_EQ(file_data[i], data_ptr[i]) << "Data mismatch at index: " << i;
            }
        }

        const auto status = random_struct<std::int32_t>(random_engine);
        m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE);
        m_ack_encode.set_status(status);
        carry_answer();
        EXPECT_EQ(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE, m_ack_decode.get_api());
        EXPECT_EQ(status, m_ack_decode.get_status());
    }
    {
        // The two paths are swapped against the first pass. As the same package objects are used
        // again, a path or policy left over from that pass would fail the checks below.
        const std::string src_path = "/opt/bin/test_program";
        const std::string dst_path = "/test_program";
        m_req_encode.transfer_file(
            src_path.c_str(), dst_path.c_str(),
            tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY::FILE_TRANSFER_FROM_DEVICE_TO_HOST);

        carry_request();
        EXPECT_EQ(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE, m_req_decode.get_api());
        EXPECT_EQ(src_path, m_req_decode.get_src_path());
        EXPECT_EQ(dst_path, m_req_decode.get_dst_path());
        EXPECT_EQ(
            tirm::pkg::runtime::usrwork::FILE_TRANSFER_POLICY::FILE_TRANSFER_FROM_DEVICE_TO_HOST,
            m_req_decode.get_policy());

        const auto status = random_struct<std::int32_t>(random_engine);
        // Twice the size of the first block and filled by another pattern, so the earlier data
        // cannot pass for this block.
        const std::uint32_t device_file_size = 2048;
        const std::vector<std::uint8_t> device_file_data = byte_pattern(device_file_size, 7, 13);
        m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE);
        m_ack_encode.set_status(status);
        // In this direction the file's bytes travel in the answer, while the request names only
        // the paths and the policy.
        m_ack_encode.set_data(device_file_data.data(), device_file_size);
        carry_answer();
        EXPECT_EQ(tirm::pkg::runtime::usrwork::API::TRANSFER_FILE, m_ack_decode.get_api());
        EXPECT_EQ(status, m_ack_decode.get_status());
        std::uint64_t response_data_size = 0;
        const std::uint8_t* response_data = m_ack_decode.get_data(&response_data_size);
        EXPECT_NE(nullptr, response_data);
        EXPECT_EQ(device_file_size, response_data_size);
        if (response_data != nullptr) {
            const std::uint8_t* data_ptr = response_data;
            for (std::size_t i = 0; i < std::min<std::size_t>(response_data_size, device_file_size);
                 ++i) {
                EXPECT_EQ(device_file_data[i], data_ptr[i])
                    << "Device returned data mismatch at index: " << i;
            }
        }
    }
}

TEST_F(UsrworkPkgTest, ExecWorker) {
    const std::string path = "/usr/bin/test_program";
    // The arguments are compared by position as well as by count, so a lost, added or reordered
    // one shows. The first is the program's bare name, kept apart from the full path.
    const std::vector<std::string> argv = {"test_program", "--arg1", "value1", "--arg2", "value2"};
    m_req_encode.exec_worker(path, argv, 1000, 2, {8080, 8081});

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::EXEC_WORKER, m_req_decode.get_api());
    EXPECT_EQ(path, m_req_decode.get_path());
    const std::vector<std::string> received_argv = m_req_decode.get_argv();
    EXPECT_EQ(argv.size(), received_argv.size());
    // Both sizes have the same type, so std::min needs no explicit one here.
    for (std::size_t i = 0; i < std::min(argv.size(), received_argv.size()); ++i) {
        EXPECT_EQ(argv[i], received_argv[i]);
    }

    const auto status = random_struct<std::int32_t>(random_engine);
    const auto pid = random_struct<std::uint32_t>(random_engine);
    m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::EXEC_WORKER);
    m_ack_encode.set_status(status);
    m_ack_encode.set_pid(pid);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::EXEC_WORKER, m_ack_decode.get_api());
    EXPECT_EQ(status, m_ack_decode.get_status());
    EXPECT_EQ(pid, m_ack_decode.get_pid());
}

TEST_F(UsrworkPkgTest, KillWorker) {
    m_req_encode.kill_worker(random_struct<std::uint32_t>(random_engine));

    carry_request();
    // No set_api is called on the request: kill_worker itself has to select the api that is
    // checked here.
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::KILL_WORKER, m_req_decode.get_api());

    const auto status = random_struct<std::int32_t>(random_engine);
    m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::KILL_WORKER);
    m_ack_encode.set_status(status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::KILL_WORKER, m_ack_decode.get_api());
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(UsrworkPkgTest, WorkerSend) {
    const std::uint32_t size = 1024;
    const auto pid = random_struct<std::uint32_t>(random_engine);
    // A random signed value may be negative, so the sign has to survive the trip too.
    const auto timeout = random_struct<std::int32_t>(random_engine);
    const std::vector<std::uint8_t> test_data = byte_pattern(size, 1, 0);
    m_req_encode.set_worker_send(pid, test_data.data(), size, timeout);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::WORKER_SEND, m_req_decode.get_api());
    EXPECT_EQ(pid, m_req_decode.get_pid());
    EXPECT_EQ(size, m_req_decode.get_data_size());
    EXPECT_EQ(timeout, m_req_decode.get_timeout());
    std::uint64_t received_data_size = 0;
    const std::uint8_t* received_data = m_req_decode.get_data(&received_data_size);
    EXPECT_NE(nullptr, received_data);
    // The bytes themselves must be all there, not only the count the request announces.
    EXPECT_EQ(size, received_data_size);
    if (received_data != nullptr) {
        const std::uint8_t* data_ptr = received_data;
        for (std::size_t i = 0; i < std::min<std::size_t>(received_data_size, size); ++i) {
            EXPECT_EQ(test_data[i], data_ptr[i]);
        }
    }

    const auto status = random_struct<std::int32_t>(random_engine);
    m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::WORKER_SEND);
    m_ack_encode.set_status(status);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::WORKER_SEND, m_ack_decode.get_api());
    EXPECT_EQ(status, m_ack_decode.get_status());
}

TEST_F(UsrworkPkgTest, WorkerRecv) {
    // Larger than the 1024 bytes answered below, as in a receive that fills only part of its
    // buffer. The two differing numbers also keep a mix-up of buffer size and received length from
    // passing.
    const std::uint32_t bufsize = 2048;
    const auto pid = random_struct<std::uint32_t>(random_engine);
    const auto timeout = random_struct<std::int32_t>(random_engine);
    m_req_encode.set_worker_recv(pid, bufsize, timeout);

    carry_request();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::WORKER_RECV, m_req_decode.get_api());
    EXPECT_EQ(pid, m_req_decode.get_pid());
    // The getter that gives the byte count of a send gives the buffer size of a receive; this
    // request carries no data block of its own.
    EXPECT_EQ(bufsize, m_req_decode.get_data_size());
    EXPECT_EQ(timeout, m_req_decode.get_timeout());

    const auto status = random_struct<std::int32_t>(random_engine);
    const std::uint32_t recvlen = 1024;
    const std::vector<std::uint8_t> recv_data = byte_pattern(recvlen, 13, 0);
    m_ack_encode.set_api(tirm::pkg::runtime::usrwork::API::WORKER_RECV);
    m_ack_encode.set_status(status);
    // The announced length and the bytes are set by separate calls, so both must be given the same
    // recvlen; they are read back separately below.
    m_ack_encode.set_recvlen(recvlen);
    m_ack_encode.set_data(recv_data.data(), recvlen);
    carry_answer();
    EXPECT_EQ(tirm::pkg::runtime::usrwork::API::WORKER_RECV, m_ack_decode.get_api());
    EXPECT_EQ(status, m_ack_decode.get_status());
    EXPECT_EQ(recvlen, m_ack_decode.get_recvlen());
    std::uint64_t received_data_size = 0;
    const std::uint8_t* received_data = m_ack_decode.get_data(&received_data_size);
    EXPECT_NE(nullptr, received_data);
    // The bytes themselves must be all there, not only the length the answer announces.
    EXPECT_EQ(recvlen, received_data_size);
    // The null check above does not end the test, so the bytes are read only when there is a
    // block.
    if (received_data != nullptr) {
        const std::uint8_t* data_ptr = received_data;
        for (std::size_t i = 0; i < std::min<std::size_t>(received_data_size, recvlen); ++i) {
            EXPECT_EQ(recv_data[i], data_ptr[i]);
        }
    }
}
