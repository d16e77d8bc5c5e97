// A power-cut simulator over the calls sys::record logs. An operation runs
// once for real over a directory tree (taken as wholly durable when it
// starts); then, for a cut after each call k, the trees the file system may
// show after the reboot are built in the same place, and a checker runs the
// library's recovery over each in a forked child.
//
// What a cut keeps: every call that a later sync before the cut covers (a
// file's sync its writes and size, a directory's sync the entries made,
// moved or removed in it, syncfs everything). Of the rest, the variants keep
//   - nothing;
//   - everything (what a SIGKILL keeps);
//   - ordered journal (ext4 data=ordered): everything up to the last sync,
//     the entry changes after it up to a random point, in order, with the
//     data written before that point; later writes kept or lost at random;
//   - any subset (the POSIX minimum): each unsynced call kept or lost at
//     random, a kept write possibly cut short at the end of a 512-byte
//     sector (a sector is written whole or not at all).
// ULVEX_POWER_VARIANTS sets how many random variants of each kind a cut
// gets (2 by default); ULVEX_POWER_LOG prints the calls of each operation.
#ifndef ULVEX_TESTS_SUPPORT_POWER_CUT_H
#define ULVEX_TESTS_SUPPORT_POWER_CUT_H

#include "base/sys_record.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace power_cut {

using sys::record::node_id;
using sys::record::op;

struct node {
    enum kind_t { file, dir, link } kind = file;
    std::string data;  // a file's content, a link's text
    mode_t mode = 0644;
    std::map<std::string, node_id> entries;
};

struct tree {
    std::map<node_id, node> nodes;
    node_id root;
};

inline bool read_whole(const std::string &path, std::string &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[8192];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}

// The names in a directory but "." and "..", read whole before the caller
// changes it; none when it cannot be read.
inline std::vector<std::string> names_in(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = ::opendir(path.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

inline void snapshot_into(tree &t, const std::string &path, const struct stat &st) {
    node_id id;
    id.ino = (unsigned long)st.st_ino;
    if (t.nodes.count(id)) return;
    node &n = t.nodes[id];
    n.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        n.kind = node::dir;
        for (const std::string &name : names_in(path)) {
            struct stat cst;
            std::string child = path + "/" + name;
            if (::lstat(child.c_str(), &cst) != 0) continue;
            node_id cid;
            cid.ino = (unsigned long)cst.st_ino;
            t.nodes[id].entries[name] = cid;
            snapshot_into(t, child, cst);
        }
    } else if (S_ISLNK(st.st_mode)) {
        n.kind = node::link;
        char buf[4096];
        ssize_t r = ::readlink(path.c_str(), buf, sizeof buf);
        if (r > 0) n.data.assign(buf, (size_t)r);
    } else if (S_ISREG(st.st_mode)) {
        read_whole(path, n.data);
    }
}

// The tree under `root` as it is now.
inline tree snapshot(const std::string &root) {
    tree t;
    struct stat st;
    if (::lstat(root.c_str(), &st) == 0) {
        t.root.ino = (unsigned long)st.st_ino;
        snapshot_into(t, root, st);
    }
    return t;
}

inline void set_entry(tree &t, const node_id &dir, const std::string &name, const node_id &n) {
    auto it = t.nodes.find(dir);
    if (it != t.nodes.end() && it->second.kind == node::dir) it->second.entries[name] = n;
}
inline void drop_entry(tree &t, const node_id &dir, const std::string &name, const node_id &n) {
    auto it = t.nodes.find(dir);
    if (it == t.nodes.end()) return;
    auto e = it->second.entries.find(name);
    if (e != it->second.entries.end() && e->second == n) it->second.entries.erase(e);
}

// Applies o to t; a write keeps only its first `keep` bytes.
inline void apply(tree &t, const op &o, size_t keep = std::string::npos) {
    using namespace sys::record;
    switch (o.kind) {
    case create_file:
    case make_dir:
    case make_symlink: {
        node n;
        n.kind = o.kind == create_file ? node::file : o.kind == make_dir ? node::dir : node::link;
        n.mode = o.mode & 07777;
        if (o.kind == make_symlink) n.data = o.data;
        t.nodes[o.node] = n;
        if (o.dir.ino != 0) set_entry(t, o.dir, o.name, o.node);
        break;
    }
    case write_data: {
        std::string &d = t.nodes[o.node].data;
        size_t len = std::min(keep, o.data.size());
        size_t end = (size_t)o.offset + len;
        if (d.size() < end) d.resize(end, '\0');
        d.replace((size_t)o.offset, len, o.data, 0, len);
        break;
    }
    case truncate_file:
        t.nodes[o.node].data.resize((size_t)o.offset, '\0');
        break;
    case change_mode:
        t.nodes[o.node].mode = o.mode & 07777;
        break;
    case rename_entry:
        drop_entry(t, o.dir, o.name, o.node);
        set_entry(t, o.dir2, o.name2, o.node);
        break;
    case exchange_entries:
        set_entry(t, o.dir, o.name, o.node2);
        set_entry(t, o.dir2, o.name2, o.node);
        break;
    case link_entry:
        set_entry(t, o.dir2, o.name2, o.node);
        break;
    case unlink_entry:
    case remove_dir:
        drop_entry(t, o.dir, o.name, o.node);
        break;
    default:
        break;
    }
}

inline void build_into(const tree &t, const node_id &id, const std::string &path,
                       std::map<node_id, std::string> &made) {
    auto it = t.nodes.find(id);
    if (it == t.nodes.end()) return;
    const node &n = it->second;
    if (n.kind == node::dir) {
        ::mkdir(path.c_str(), 0700);
        for (const auto &e : n.entries) build_into(t, e.second, path + "/" + e.first, made);
        ::chmod(path.c_str(), n.mode);
        return;
    }
    auto first = made.find(id);
    if (first != made.end()) {
        ::link(first->second.c_str(), path.c_str());
        return;
    }
    made[id] = path;
    if (n.kind == node::link) {
        if (::symlink(n.data.c_str(), path.c_str()) != 0) std::perror("symlink");
        return;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!n.data.empty()) std::fwrite(n.data.data(), 1, n.data.size(), f);
    std::fclose(f);
    ::chmod(path.c_str(), n.mode);
}

inline void remove_below(const std::string &path) {
    for (const std::string &name : names_in(path)) {
        std::string child = path + "/" + name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ::chmod(child.c_str(), 0700);
            remove_below(child);
            ::rmdir(child.c_str());
        } else {
            ::unlink(child.c_str());
        }
    }
}

// Puts t in place of what is under `root` now (root itself stays).
inline void build(const tree &t, const std::string &root) {
    remove_below(root);
    auto it = t.nodes.find(t.root);
    if (it == t.nodes.end()) return;
    std::map<node_id, std::string> made;
    for (const auto &e : it->second.entries) build_into(t, e.second, root + "/" + e.first, made);
}

// Which calls of a log a sync covers.
inline bool is_sync(const op &o) {
    return o.kind == sys::record::sync_file || o.kind == sys::record::sync_dir ||
           o.kind == sys::record::sync_all;
}
inline bool is_data(const op &o) {
    // An inode's own bytes: its data, size and mode, which a sync of the file makes durable.
    return o.kind == sys::record::write_data || o.kind == sys::record::truncate_file ||
           o.kind == sys::record::change_mode;
}
inline bool covers(const op &sync, const op &o) {
    using namespace sys::record;
    if (sync.kind == sync_all) return true;
    if (is_sync(o)) return false;
    if (sync.kind == sync_file) return is_data(o) && o.node == sync.node;
    // A directory's sync: the entries changed in it. A file made in it
    // without data is made whole with it.
    if (is_data(o)) return false;
    return o.dir == sync.node || o.dir2 == sync.node;
}

// What one cut keeps: for each call before the cut, how many of its bytes
// (npos: all of it; 0: none, or the call lost).
struct cut_state {
    int cut = 0;           // calls made before the cut
    const char *variant = "";
    std::vector<size_t> keep;
};

// Where the checker runs: the cut, the calls, and whether the operation
// had returned (the cut came after its last call).
struct cut_info {
    int cut;
    int calls;
    const char *variant;
    bool after_return() const { return cut == calls; }
};

struct figures {
    int calls = 0;
    int cuts = 0;
    int states = 0;
    int broken = 0;
    std::vector<std::string> examples;  // the first few broken states
    std::string failed;                 // the setup or the operation failed
};

inline int variant_count() {
    const char *v = std::getenv("ULVEX_POWER_VARIANTS");
    int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 2;
}

// The states of a cut after `k` calls of `log`.
inline std::vector<cut_state> states_of(const std::vector<op> &log, int k, int variants) {
    const size_t all = std::string::npos;
    const size_t sector = 512;
    std::vector<bool> forced((size_t)k, false);
    int last_sync = -1;
    for (int j = k - 1; j >= 0; --j) {
        if (!is_sync(log[(size_t)j])) continue;
        if (last_sync < 0) last_sync = j;
        for (int i = 0; i < j; ++i)
            if (!forced[(size_t)i] && covers(log[(size_t)j], log[(size_t)i])) forced[(size_t)i] = true;
    }
    std::vector<cut_state> out;
    cut_state none{k, "synced only", std::vector<size_t>((size_t)k, 0)};
    for (int i = 0; i < k; ++i)
        if (forced[(size_t)i]) none.keep[(size_t)i] = all;
    out.push_back(none);
    out.push_back(cut_state{k, "all kept", std::vector<size_t>((size_t)k, all)});
    std::mt19937 rng(7919u * (unsigned)k + 17u);
    for (int v = 0; v < variants; ++v) {
        // Ordered journal: entry changes in order up to p, with the data
        // before them; later writes at random.
        cut_state s = none;
        s.variant = "ordered journal";
        int from = last_sync < 0 ? 0 : last_sync;
        int p = std::uniform_int_distribution<int>(from, k)(rng);
        for (int i = 0; i < k; ++i) {
            if (i < p)
                s.keep[(size_t)i] = all;
            else if (is_data(log[(size_t)i]) && (rng() & 1))
                s.keep[(size_t)i] = all;
        }
        out.push_back(s);
    }
    for (int v = 0; v < variants; ++v) {
        cut_state s = none;
        s.variant = "any subset";
        for (int i = 0; i < k; ++i) {
            if (forced[(size_t)i] || !(rng() & 1)) continue;
            const op &o = log[(size_t)i];
            // A disk writes whole sectors: a write is cut at a sector's end.
            size_t first = sector - (size_t)o.offset % sector;
            if (o.kind == sys::record::write_data && first < o.data.size() && (rng() % 4) == 0)
                s.keep[(size_t)i] =
                    first + sector * std::uniform_int_distribution<size_t>(0, (o.data.size() - 1 - first) / sector)(rng);
            else
                s.keep[(size_t)i] = all;
        }
        out.push_back(s);
    }
    return out;
}

// A checker: empty when the state is sound, else what is wrong.
typedef std::function<std::string(const cut_info &)> checker;

// Runs check in a forked child; a crash or an exit there is a broken state.
inline std::string check_in_child(const checker &check, const cut_info &info) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string what = check(info);
        if (!what.empty()) {
            ssize_t w = ::write(fds[1], what.data(), what.size());
            (void)w;
        }
        ::_exit(what.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    std::string what;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) what.append(buf, (size_t)n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "recovery killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status)) return "recovery did not end";
    if (WEXITSTATUS(status) != 0 && what.empty()) return "recovery exited " + std::to_string(WEXITSTATUS(status));
    return what;
}

// One call of a log, for a reader.
inline std::string describe(const op &o) {
    static const char *const names[] = {"create", "mkdir", "symlink", "write", "truncate", "sync file",
                                        "sync dir", "syncfs", "rename", "exchange", "link", "unlink", "rmdir",
                                        "chmod"};
    std::string s = names[o.kind];
    s += " #" + std::to_string(o.node.ino) + "." + std::to_string(o.node.gen);
    if (!o.name.empty()) s += " " + o.name;
    if (!o.name2.empty()) s += " -> " + o.name2;
    if (o.kind == sys::record::write_data)
        s += " " + std::to_string(o.data.size()) + " bytes at " + std::to_string(o.offset);
    if (o.kind == sys::record::truncate_file) s += " to " + std::to_string(o.offset);
    return s;
}

// The log travels from the child that ran the operation to its parent.
inline void put_text(std::string &out, const std::string &t) {
    size_t n = t.size();
    out.append((const char *)&n, sizeof n);
    out += t;
}
inline bool get_text(const std::string &in, size_t &at, std::string &t) {
    size_t n;
    if (in.size() - at < sizeof n) return false;
    std::memcpy(&n, in.data() + at, sizeof n);
    at += sizeof n;
    if (in.size() - at < n) return false;
    t.assign(in, at, n);
    at += n;
    return true;
}
inline std::string encode_log(const std::vector<op> &log) {
    std::string out;
    for (const op &o : log) {
        out.append((const char *)&o.kind, sizeof o.kind);
        for (const node_id *id : {&o.node, &o.node2, &o.dir, &o.dir2}) out.append((const char *)id, sizeof *id);
        out.append((const char *)&o.offset, sizeof o.offset);
        out.append((const char *)&o.mode, sizeof o.mode);
        put_text(out, o.name);
        put_text(out, o.name2);
        put_text(out, o.data);
    }
    return out;
}
inline std::vector<op> decode_log(const std::string &in) {
    std::vector<op> log;
    size_t at = 0;
    const size_t fixed = sizeof(sys::record::op_kind) + 4 * sizeof(node_id) + sizeof(off_t) + sizeof(mode_t);
    while (in.size() - at >= fixed) {
        op o;
        std::memcpy(&o.kind, in.data() + at, sizeof o.kind);
        at += sizeof o.kind;
        for (node_id *id : {&o.node, &o.node2, &o.dir, &o.dir2}) {
            std::memcpy(id, in.data() + at, sizeof *id);
            at += sizeof *id;
        }
        std::memcpy(&o.offset, in.data() + at, sizeof o.offset);
        at += sizeof o.offset;
        std::memcpy(&o.mode, in.data() + at, sizeof o.mode);
        at += sizeof o.mode;
        if (!get_text(in, at, o.name) || !get_text(in, at, o.name2) || !get_text(in, at, o.data)) break;
        log.push_back(std::move(o));
    }
    return log;
}

// Runs body in a forked child and gives what it wrote to `out` and its
// exit status (1 when a check in it failed, 128 + signal when killed).
inline int in_fresh_child(const std::function<void(int out)> &body, std::string &written) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(fds[1]);
    char buf[65536];
    ssize_t n;
    written.clear();
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) written.append(buf, (size_t)n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The log of operation(), run under `root` (setup() made the starting tree
// there, taken as durable), then every state a cut may leave, each checked.
// Setup, the operation and each check run in children of their own, so
// that each begins from this process as it is now, as a host process
// begins afresh after a reboot; a check or failure there fails the run
// (figures::failed). The calls of the operation are left in `log_out`;
// `variants` asks for at least that many random states of each kind.
inline figures run(const std::string &root, const std::function<void()> &setup,
                   const std::function<void()> &operation, const checker &check,
                   std::vector<op> *log_out = nullptr, int variants = 0) {
    figures f;
    std::string written;
    if (in_fresh_child([&](int) { remove_below(root); setup(); }, written) != 0) {
        f.failed = "the setup failed";
        return f;
    }
    tree start = snapshot(root);
    int status = in_fresh_child(
        [&](int out) {
            std::vector<op> log;
            {
                sys::record::scope rec(root.c_str());
                operation();
                log = sys::record::log();
            }
            std::string bytes = encode_log(log);
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t w = ::write(out, bytes.data() + done, bytes.size() - done);
                if (w <= 0) break;
                done += (size_t)w;
            }
        },
        written);
    if (status != 0) f.failed = "the operation failed (" + std::to_string(status) + ")";
    std::vector<op> log = decode_log(written);
    f.calls = (int)log.size();
    if (std::getenv("ULVEX_POWER_LOG") != nullptr)
        for (size_t i = 0; i < log.size(); ++i)
            std::fprintf(stderr, "%zu: %s\n", i + 1, describe(log[i]).c_str());
    // A short operation may ask for more random states than the default.
    variants = std::max(variants, variant_count());
    std::set<std::vector<size_t>> seen;
    for (int k = 0; k <= f.calls; ++k) {
        ++f.cuts;
        seen.clear();
        for (const cut_state &s : states_of(log, k, variants)) {
            if (!seen.insert(s.keep).second) continue;
            tree t = start;
            for (int i = 0; i < k; ++i)
                if (s.keep[(size_t)i] != 0) apply(t, log[(size_t)i], s.keep[(size_t)i]);
            build(t, root);
            ++f.states;
            std::string what = check_in_child(check, cut_info{k, f.calls, s.variant});
            if (!what.empty()) {
                ++f.broken;
                if (f.examples.size() < 5)
                    f.examples.push_back("cut after call " + std::to_string(k) + " of " +
                                         std::to_string(f.calls) + " (" + s.variant + "): " + what);
            }
        }
    }
    if (log_out != nullptr) *log_out = log;
    return f;
}

inline std::string describe(const figures &f) {
    std::string s = f.failed.empty() ? "" : f.failed + "; ";
    s += std::to_string(f.calls) + " calls, " + std::to_string(f.cuts) + " cuts, " +
                    std::to_string(f.states) + " states, " + std::to_string(f.broken) + " broken";
    for (const std::string &e : f.examples) s += "\n  " + e;
    return s;
}

}  // namespace power_cut

#endif
