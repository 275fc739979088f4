#pragma once

// The fixture of the runtime package suites: control, latency, log, p2p and
// user worker. Their tests keep the frame of the native pattern (request
// encoded, decoded and checked, answer encoded, decoded and checked) and fill
// and read the packages through each kind's own setters and getters.

#include "package_test.h"
#include "tirm/pkg/device/p2p.h"
#include "tirm/pkg/device/system.h"
#include "tirm/pkg/device/usrwork.h"
#include "tirm/pkg/host/p2p.h"
#include "tirm/pkg/host/system.h"
#include "tirm/pkg/host/usrwork.h"

template <class REQ_ENC, class REQ_DEC, class ACK_ENC, class ACK_DEC>
using RuntimeTest = PackageTest<REQ_ENC, REQ_DEC, ACK_ENC, ACK_DEC>;
