#ifndef TIRM_RT_H
#define TIRM_RT_H

/* The C interface of the runtime library, one header per area. */

#include "tirm_rt/base.h"
#include "tirm_rt/config.h"
#include "tirm_rt/context.h"
#include "tirm_rt/control.h"
#include "tirm_rt/device.h"
#include "tirm_rt/engine.h"
#include "tirm_rt/event.h"
#include "tirm_rt/latency.h"
#include "tirm_rt/log.h"
#include "tirm_rt/memory.h"
#include "tirm_rt/p2p.h"
#include "tirm_rt/runtime.h"
#include "tirm_rt/stream.h"
#include "tirm_rt/task.h"
#include "tirm_rt/usrwork.h"
#include "tirm_rt/version.h"

#endif /* TIRM_RT_H */
