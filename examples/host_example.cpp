// A host's first package: build a block of file actions, install it with the
// file kind into a root of its own, list the catalogue and remove the
// package again. Run: host_example DIR (an empty directory; it becomes HOME).
#include <ulvex/actions/cm_add_object.h>  // before <fcntl.h>: see "For host developers"
#include <ulvex/codable/array_output_channel.h>
#include <ulvex/config/library_loader.h>
#include <ulvex/file_kind/file_object.h>
#include <ulvex/fs/file_output_channel.h>
#include <ulvex/package/cm_package.h>
#include <ulvex/package/package_session.h>
#include <ulvex/package/sp_object.h>
#include <ulvex/store/Persistent_Hashtable.h>
#include <ulvex/store/cm_catalog_entry.h>
#include <ulvex/store/cm_catalog_key.h>
#include <ulvex/text/spmessage.h>
#include <ulvex/ulvex_version.h>
#include <ulvex/zip/CRC32.h>
#include <ulvex/zip/zip_entry.h>
#include <ulvex/zip/zipping_channel.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

static const std::string text = "hello\n";

// Builds the block: the encoded package first, then one member per file.
static bool build(const std::string &block) {
    typedef codable *(*factory)();  // the file kind, from the plug-in that libs.zrp names
    factory make = reinterpret_cast<factory>(library_loader::instance()->get_api(ustring("make_CmFile")));
    if (make == nullptr) return false;
    file_object *hello = static_cast<file_object *>(make());
    hello->set_path(ustring("hello.txt"));  // relative to file_kind_root
    hello->set_mode(0644);
    CRC32 crc;
    crc.update((unsigned char *)text.data(), (int)text.size());
    hello->set_size((int)text.size());
    hello->set_crc(crc.get_value());
    cm_package package;
    package.set_name(ustring("hello"));
    package.set_version(ustring("1.0"));
    package.add(new cm_add_object(hello), nullptr);  // the package owns its actions
    array_output_channel encoded(4096);
    if (sp_object().encode(&package, nullptr, encoded, sp_object::SP) != sp_object::success) return false;
    file_output_channel file(zq_pathname(block.c_str()), 0);
    zipping_channel zip(&file);
    zip.set_method(zipping_channel::DEFLATED);
    zip.put_next_entry(new zip_entry("SoftwarePackage"));
    zip.write(encoded.get_buffer(), (int)encoded.get_index());
    zip.put_next_entry(new zip_entry("hello.txt"));  // the member named by the file's path
    zip.write((unsigned char *)text.data(), (int)text.size());
    return zip.finish() && zip.get_error() == 0;
}

// Runs execute (action 1 install, 2 remove) on the block's package.
static int run(const std::string &block, int action, Persistent_Hashtable &catalog) {
    spmessage messages;
    package_session session;  // the block's reader, its package and their bindings, let go together
    if (!session.open_block(zq_pathname(block.c_str()))) return -1;  // opened once, its package decoded
    session.bind(&catalog, &messages, action == 1);  // an install reads the files' members after the package's
    return session.package()->execute(action, 0, 0);  // mode: m_undoable, m_transactional ...; type: the host's own
}

static int show(const codable &key, const codable &value, void *) {
    const cm_catalog_key &k = static_cast<const cm_catalog_key &>(key);
    char letters[6];
    std::printf("  %s %s %s\n", k.get_name().mbcs_str(), k.get_version().mbcs_str(),
                static_cast<const cm_catalog_entry &>(value).get_status_text(letters));
    return 1;
}

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : ".", root = dir + "/root", block = dir + "/hello.spb";
    // The configuration is read from $HOME/.zrpis/zrpis.ini (section #MOBILE
    // here), the super-user's from /etc/Corvex; the libraries file from
    // $MORVANE_LIB_PATH/libs.zrp.
    if (geteuid() == 0) return std::printf("run host_example as a user other than root\n"), 2;
    setenv("HOME", dir.c_str(), 1);
    setenv("MORVANE_LIB_PATH", dir.c_str(), 1);
    for (const char *d : {"/.zrpis", "/root", "/work", "/backup"}) mkdir((dir + d).c_str(), 0755);
    std::ofstream(dir + "/.zrpis/zrpis.ini") << "[#MOBILE]\nproduct_dir=" << dir << "\nworking_dir=" << dir
        << "/work\nbackup_dir=" << dir << "/backup\ntrace_level=0\nfile_kind_root=" << root << "\n[#GENERIC]\n";
    std::ofstream(dir + "/libs.zrp") << "libulvex_file_kind\n";
    if (!build(block)) return std::printf("cannot build %s\n", block.c_str()), 1;
    // Lock 1: the catalogue is guarded against other endpoint processes.
    Persistent_Hashtable catalog(zq_pathname((dir + "/catalog").c_str()), 1);
    int installed = run(block, 1, catalog);
    std::string got;
    std::getline(std::ifstream(root + "/hello.txt"), got);
    std::printf("libulvex %s: install %d, root/hello.txt \"%s\"; catalogue:\n", ULVEX_VERSION_STRING, installed,
                got.c_str());
    int listed = catalog.for_each(show, nullptr);
    int removed = run(block, 2, catalog);
    struct stat st;
    bool gone = stat((root + "/hello.txt").c_str(), &st) != 0;
    int left = catalog.for_each(show, nullptr);
    std::printf("remove %d, root/hello.txt %s, %d entries left\n", removed, gone ? "gone" : "still there", left);
    bool ok = installed == 0 && got == "hello" && listed == 1 && removed == 0 && gone && left == 0;
    std::printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
