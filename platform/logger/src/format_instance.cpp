// The one compiled copy of fmt's formatting engine that the logger's header
// declares; each library and program takes its own copy at link time.
#include "tirm/logger.h"

#ifdef TIRM_LOGGER_FORMAT_COMPILED_ONCE
template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                            fmt::format_args, fmt::detail::locale_ref);
#endif
