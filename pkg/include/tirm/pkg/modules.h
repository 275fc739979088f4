// The host's names of the schema's enumerations. Each is the generated
// enumeration itself; where callers name the values directly in the host
// namespace, the enumerators are brought in as well.
#pragma once

#include "tirm/native/module.pb.h"
#include "tirm/native/module/dmadim.pb.h"
#include "tirm/native/module/dsp.pb.h"
#include "tirm/native/module/engine.pb.h"
#include "tirm/native/module/ive.pb.h"
#include "tirm/native/module/ivps.pb.h"
#include "tirm/native/module/sys.pb.h"
#include "tirm/native/module/vdec.pb.h"
#include "tirm/native/module/venc.pb.h"
#include "tirm/runtime/engine/engine.pb.h"
#include "tirm/runtime/memory/memory.pb.h"
#include "tirm/runtime/module.pb.h"
#include "tirm/runtime/p2p/p2p.pb.h"
#include "tirm/runtime/system/system.pb.h"
#include "tirm/runtime/usrwork/usrwork.pb.h"

namespace tirm::pkg::runtime {
using MODULE = ::tirm::runtime::MODULE;
using ::tirm::runtime::ENGINE;
using ::tirm::runtime::MEMORY;
using ::tirm::runtime::P2P;
using ::tirm::runtime::SYSTEM;
using ::tirm::runtime::USRWORK;

namespace system {
using MODULE = ::tirm::runtime::system::MODULE;
using ::tirm::runtime::system::ALIVE;
using ::tirm::runtime::system::CONTROL;
using ::tirm::runtime::system::LATENCY;
using ::tirm::runtime::system::LOG;

using command = ::tirm::runtime::system::COMMAND;
using ::tirm::runtime::system::CREATE_CONTEXT;
using ::tirm::runtime::system::CREATE_EVENT;
using ::tirm::runtime::system::CREATE_STREAM;
using ::tirm::runtime::system::DESTROY_CONTEXT;
using ::tirm::runtime::system::DESTROY_EVENT;
using ::tirm::runtime::system::DESTROY_STREAM;
using ::tirm::runtime::system::RECORD_EVENT;
using ::tirm::runtime::system::SETUP_PCIE_SUB_ID;
using ::tirm::runtime::system::SHELL;
using ::tirm::runtime::system::SYNC_STREAM;
using ::tirm::runtime::system::WAIT_EVENT;
}  // namespace system

namespace memory {
using API = ::tirm::runtime::memory::API;
using ::tirm::runtime::memory::MEM_CMP;
using ::tirm::runtime::memory::MEM_COPY_D2D;
using ::tirm::runtime::memory::MEM_COPY_D2H;
using ::tirm::runtime::memory::MEM_COPY_H2D;
using ::tirm::runtime::memory::MEM_FLUSH;
using ::tirm::runtime::memory::MEM_FREE;
using ::tirm::runtime::memory::MEM_INVALIDATE;
using ::tirm::runtime::memory::MEM_MALLOC;
using ::tirm::runtime::memory::MEM_SET;

using MEM_TYPE = ::tirm::runtime::memory::MEM_TYPE;
using ::tirm::runtime::memory::MEM_CACHED;
using ::tirm::runtime::memory::MEM_NONCACHED;
}  // namespace memory

namespace engine {
using API = ::tirm::runtime::engine::API;
using ::tirm::runtime::engine::CreateContext;
using ::tirm::runtime::engine::FinalNpu;
using ::tirm::runtime::engine::GetAffinity;
using ::tirm::runtime::engine::GetEngineVersion;
using ::tirm::runtime::engine::GetMemoryUsage;
using ::tirm::runtime::engine::GetModelIoInfo;
using ::tirm::runtime::engine::GetModelType;
using ::tirm::runtime::engine::GetModelVersion;
using ::tirm::runtime::engine::GetNpuType;
using ::tirm::runtime::engine::InitNpu;
using ::tirm::runtime::engine::LoadModel;
using ::tirm::runtime::engine::P2P;
using ::tirm::runtime::engine::RunModel;
using ::tirm::runtime::engine::SetAffinity;
using ::tirm::runtime::engine::UnloadModel;

using VNpuKind = ::tirm::runtime::engine::VNpuKind;
using NpuCore = ::tirm::runtime::engine::NpuCore;
using DataType = ::tirm::runtime::engine::DataType;
using Layout = ::tirm::runtime::engine::Layout;
}  // namespace engine

namespace p2p {
using API = ::tirm::runtime::p2p::API;
using ::tirm::runtime::p2p::P2P_REMOVE_CONFIG;
using ::tirm::runtime::p2p::P2P_SETUP_CONFIG;
using ::tirm::runtime::p2p::P2P_START_BANDWIDTH_TEST;
}  // namespace p2p

namespace usrwork {
using API = ::tirm::runtime::usrwork::API;
using ::tirm::runtime::usrwork::EXEC_WORKER;
using ::tirm::runtime::usrwork::KILL_WORKER;
using ::tirm::runtime::usrwork::TRANSFER_FILE;
using ::tirm::runtime::usrwork::WORKER_RECV;
using ::tirm::runtime::usrwork::WORKER_SEND;

using FILE_TRANSFER_POLICY = ::tirm::runtime::usrwork::FILE_TRANSFER_POLICY;
using ::tirm::runtime::usrwork::FILE_TRANSFER_FROM_DEVICE_TO_HOST;
using ::tirm::runtime::usrwork::FILE_TRANSFER_FROM_HOST_TO_DEVICE;
using ::tirm::runtime::usrwork::FILE_TRANSFER_REMOVE_FROM_DEVICE;
using ::tirm::runtime::usrwork::FILE_TRANSFER_WITHIN_DEVICE;
}  // namespace usrwork
}  // namespace tirm::pkg::runtime

// The native command enumerations are named with their values qualified by the
// enumeration (tirm::pkg::native::VENC_API::TM_VENC_CreateChn).
namespace tirm::pkg::native {
using MODULE = ::tirm::native::MODULE;
using ::tirm::native::DMADIM;
using ::tirm::native::DSP;
using ::tirm::native::ENGINE;
using ::tirm::native::IVE;
using ::tirm::native::IVPS;
using ::tirm::native::SYS;
using ::tirm::native::VDEC;
using ::tirm::native::VENC;

using SYS_API = ::tirm::native::module::sys::SYS_API;
using VDEC_API = ::tirm::native::module::vdec::VDEC_API;
using VENC_API = ::tirm::native::module::venc::VENC_API;
using IVPS_API = ::tirm::native::module::ivps::IVPS_API;
using IVE_API = ::tirm::native::module::ive::IVE_API;
using ENGINE_API = ::tirm::native::module::engine::ENGINE_API;
using DMADIM_API = ::tirm::native::module::dmadim::DMADIM_API;
using DSP_API = ::tirm::native::module::dsp::DSP_API;
}  // namespace tirm::pkg::native
