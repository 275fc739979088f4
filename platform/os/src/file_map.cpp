/*
 * Maps regular files for reading and releases them, with the caller's record as the only state
 * kept. The descriptor is needed just while mapping, as the mapping outlives its close.
 */
#include "tirm/os/file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error.h"

namespace tirm::os {

bool map_file(const std::string& path, mapped_file* file) {
    if (!file) {
        return detail::fail(EINVAL);
    }
    *file = mapped_file{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return detail::fail(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return detail::fail(error);
    }
    // A folder can be opened for reading, so it is turned away here.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return detail::fail(EINVAL);
    }
    // mmap refuses a length of zero, so an empty file keeps the cleared record.
    if (info.st_size > 0) {
        void* data =
            ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            return detail::fail(error);
        }
        file->data = data;
        file->size = static_cast<std::size_t>(info.st_size);
    }
    ::close(fd);
    return true;
}

void unmap_file(mapped_file* file) {
    if (file && file->data) {
        ::munmap(const_cast<void*>(file->data), file->size);
    }
    if (file) {
        *file = mapped_file{};
    }
}

}  // namespace tirm::os
