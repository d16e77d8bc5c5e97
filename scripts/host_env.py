"""A temporary endpoint for the sample host: a configuration of its own under
a temporary HOME, and the host run as "nobody" when the caller is the
super-user (whose configuration would be /etc/Corvex). Used by the crash
harness and the host's tests."""
import os
import subprocess

NOBODY = 65534


class Unreachable(Exception):
    pass


class HostEnv:
    def __init__(self, host, base, plugins=None):
        # Real paths: the ordinary user may reach a build through a link it
        # cannot follow (a clone in root's home linking to its build).
        self.host = os.path.realpath(host)
        # The file kind plug-in: built beside the host, found through the
        # libraries file in MORVANE_LIB_PATH.
        self.plugins = os.path.realpath(plugins or os.path.join(os.path.dirname(self.host), "..", "..", "plugins"))
        self.base = base
        self.root = os.geteuid() == 0
        self.home = os.path.join(base, "home")
        self.work = os.path.join(base, "product", "work")
        self.queue = os.path.join(self.work, "message")
        os.chmod(base, 0o755)
        for d in (os.path.join(self.home, ".zrpis"), self.work, os.path.join(base, "product", "backup"),
                  os.path.join(base, "root"), os.path.join(base, "lib")):
            os.makedirs(d, exist_ok=True)
        with open(os.path.join(base, "lib", "libs.zrp"), "w") as f:
            f.write("libulvex_file_kind\n")
        with open(os.path.join(self.home, ".zrpis", "zrpis.ini"), "w") as f:
            f.write("[#MOBILE]\nproduct_dir=%s/product\nworking_dir=%s\nbackup_dir=%s/product/backup\n"
                    "trace_level=0\nfile_kind_root=%s/root\n[#GENERIC]\n" % (base, self.work, base, base))
        self.give_away()
        self.check_reach()
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "MORVANE_LIB_PATH": os.path.join(base, "lib"), "LD_LIBRARY_PATH": self.plugins}

    def give_away(self):
        """Everything under the base becomes the ordinary user's."""
        if not self.root:
            return
        os.lchown(self.base, NOBODY, NOBODY)
        for dirpath, dirnames, filenames in os.walk(self.base):
            for n in dirnames + filenames:
                os.lchown(os.path.join(dirpath, n), NOBODY, NOBODY)

    def check_reach(self):
        """Raises Unreachable when the user that runs the host cannot reach it."""
        if not self.root:
            return
        for f, mode in ((self.host, "-x"), (os.path.join(self.plugins, "libulvex_file_kind.so"), "-r")):
            if subprocess.run(["test", mode, f], preexec_fn=self.drop).returncode != 0:
                raise Unreachable("uid %d, which runs the host, cannot reach %s; build where every user may "
                                  "enter (bash scripts/setup.sh does so), or clone outside /root" % (NOBODY, f))

    def drop(self):
        if self.root:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

    def start(self, args, **kw):
        return subprocess.Popen([self.host] + args, cwd=self.base, env=self.env, preexec_fn=self.drop,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def run(self, args):
        """(exit status, stdout, stderr) of one run."""
        p = self.start(args)
        out, err = p.communicate()
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace")
