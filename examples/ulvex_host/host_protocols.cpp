/*
 * Writes the data of one report as a text record at the end of a log file. The report's fields
 * come in through initialize, which passes them on to set_values of the base class, and
 * do_file_log then builds its record from them, so initialize has to run first. A clone takes the
 * path and kind along with the base's part. No descriptor is kept between calls: do_file_log
 * opens, writes, syncs and closes the file itself.
 */
#include "host_protocols.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "text/text_of.h"

host_file_protocol::host_file_protocol(const std::string &log_path, int kind) : log_path(log_path), kind(kind) {}

host_file_protocol::host_file_protocol(const host_file_protocol &other)
    : log_protocol(other), log_path(other.log_path), kind(other.kind) {}

codable *host_file_protocol::clone() const { return new host_file_protocol(*this); }

const char *host_file_protocol::codable_name() const { return "ulvex_host.FileProtocol"; }

void host_file_protocol::initialize(zlong operation_type, zlong operation_mode, const ustring &endpoint_name,
                                    const ustring &endpoint_id, const ustring &endpoint_guid,
                                    const ustring &spo_oid, const ustring &base_name, const ustring &base_version,
                                    const ustring &base_oid, const ustring &origin_user, const ustring &exec_time,
                                    const ustring &user_name, const ustring &message,
                                    const ustring &exit_codes_msg, zlong state, const ustring &distribution_id,
                                    const ustring &name, const ustring &version, const ustring &spname,
                                    const zq_pathname &pathname, int exception, int primary,
                                    codable *opt_params) {
    set_values(operation_type, operation_mode, endpoint_name, endpoint_id, endpoint_guid, spo_oid, base_name,
               base_version, base_oid, origin_user, exec_time, user_name, message, exit_codes_msg, state,
               distribution_id, name, version, spname, pathname, exception, primary, opt_params);
}

int host_file_protocol::do_file_log() {
    std::string line = text_of(exec_time);
    line += " pid=" + std::to_string((long)::getpid());
    line += " kind=" + std::to_string(kind);
    line += " dist_id=" + std::string(text_of(distribution_id));
    line += " name=" + std::string(text_of(name));
    line += " version=" + std::string(text_of(version));
    line += " state=" + std::to_string((long)state);
    line += " message=" + std::string(text_of(message));
    line += "\n";
    // One write of the whole line with O_APPEND: concurrent deliverers never
    // interleave inside a line.
    int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    ssize_t n;
    // EINTR is the one failure that is tried again. A short write ends the loop and is not
    // continued, since a second write could land behind another process's record.
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    // The result is 1 after a full count and a successful fsync; a short count skips the fsync.
    int ok = n == (ssize_t)line.size() && ::fsync(fd) == 0;
    // A delayed write error can surface at close, so that also turns the result to 0.
    if (::close(fd) != 0) ok = 0;
    return ok;
}
