#!/usr/bin/python3
"""engine-cli over FTP with TLS (ftpes:// explicit, ftps:// implicit) against real servers on 127.0.0.1:

    engine_cli_ftps_test.py ENGINE_CLI GROUP

GROUP is vsftpd (TLS forced for logins and data, session reuse required; explicit and implicit, passive and
active, 0 B, 1 MiB and 100 MiB, resume, the certificate question for a self-signed, an expired, a wrongly named
and an unknown authority's certificate, a server without TLS),
proftpd (mod_tls, explicit and implicit) or pure-ftpd (--tls=2). The certificates are made here: a test
authority (trusted through SSL_CERT_FILE, as the system's store would be) signs one for 127.0.0.1 and one for
another name, and a self-signed one stands for an unknown server. Exit code 77 means the peers cannot run here.
"""

import os
import random
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_cli_ftp_test as ftp  # noqa: E402  (the servers' fixtures and the helpers)
from engine_cli_ftp_test import Skip, check, read  # noqa: E402

SKIP = 77
PROFTPD_TLS = "/opt/lantern-peers/proftpd-mod-crypto/usr/lib/proftpd/mod_tls.so"
MIB = 1024 * 1024


class Certificates:
    """A test authority with a certificate for 127.0.0.1 and one for another name, and a self-signed one."""

    def __init__(self, folder):
        self.folder = folder

        def openssl(*arguments):
            subprocess.run(["openssl", *arguments], check=True, capture_output=True, env=ftp.ENV)

        def path(name):
            return os.path.join(folder, name)

        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
                "-subj", "/CN=Engine Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign")
        for name, san in (("good", "IP:127.0.0.1"), ("wrongname", "DNS:ftp.elsewhere.test")):
            openssl("req", "-new", *ec, "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                    "-subj", "/CN=%s/O=Engine, Tests" % san.split(":", 1)[1])
            with open(path(name + ".ext"), "w") as f:
                f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % san)
            openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-days", "2", "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))
        openssl("req", "-x509", *ec, "-keyout", path("self.key"), "-out", path("self.pem"), "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
        self.expired(path)
        for name in ("good", "wrongname", "self", "expired"):
            with open(path(name + ".both"), "w") as f:
                f.write(open(path(name + ".pem")).read() + open(path(name + ".key")).read())
            os.chmod(path(name + ".both"), 0o600)

    @staticmethod
    def expired(path):
        """One of the authority for 127.0.0.1 that expired yesterday (openssl's command line cannot date back)."""
        from OpenSSL import crypto
        ca = crypto.load_certificate(crypto.FILETYPE_PEM, open(path("ca.pem"), "rb").read())
        ca_key = crypto.load_privatekey(crypto.FILETYPE_PEM, open(path("ca.key"), "rb").read())
        key = crypto.PKey()
        key.generate_key(crypto.TYPE_RSA, 2048)
        cert = crypto.X509()
        cert.set_version(2)
        cert.set_serial_number(random.randint(1, 1 << 60))
        cert.get_subject().CN = "127.0.0.1"
        cert.set_issuer(ca.get_subject())
        cert.gmtime_adj_notBefore(-3 * 86400)
        cert.gmtime_adj_notAfter(-86400)
        cert.set_pubkey(key)
        cert.add_extensions([crypto.X509Extension(b"subjectAltName", False, b"IP:127.0.0.1")])
        cert.sign(ca_key, "sha256")
        with open(path("expired.pem"), "wb") as f:
            f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))
        with open(path("expired.key"), "wb") as f:
            f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))

    def cert(self, name):
        return os.path.join(self.folder, name + ".pem")

    def key(self, name):
        return os.path.join(self.folder, name + ".key")

    def both(self, name):
        return os.path.join(self.folder, name + ".both")


def cli_env(certs):
    # The test authority stands for the system's trust store.
    return dict(ftp.ENV, SSL_CERT_FILE=certs.cert("ca"))


def run(cli, env, url, *commands, options=(), timeout=180):
    result = subprocess.run([cli, *options, url, *commands], capture_output=True, text=True, timeout=timeout,
                            env=env)
    return result.returncode, result.stdout + result.stderr


def start_vsftpd(work, cert, implicit=False, tls=True, name="vsftpd"):
    """vsftpd with TLS forced for anonymous and local logins and their data, and session reuse required."""
    empty = os.path.join(work.tmp, "empty")
    os.makedirs(empty, exist_ok=True)
    ftp.own_by_ftp(work.pub)
    log = os.path.join(work.tmp, "%s-%s.log" % (name, "implicit" if implicit else "explicit" if tls else "plain"))

    def command(port):
        conf = os.path.join(work.tmp, "vsftpd-%d.conf" % port)
        lines = [
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
            "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + work.root,
            "local_enable=NO", "write_enable=YES", "anon_upload_enable=YES", "anon_other_write_enable=YES",
            "anon_umask=022", "anon_world_readable_only=NO", "secure_chroot_dir=" + empty, "seccomp_sandbox=NO",
            "isolate=NO", "isolate_network=NO", "log_ftp_protocol=YES", "syslog_enable=NO",
            "vsftpd_log_file=" + log, "dual_log_enable=NO", "xferlog_enable=YES", "pasv_enable=YES",
            "pasv_address=127.0.0.1", "port_enable=YES", "connect_from_port_20=NO"]
        if tls:
            lines += ["ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_logins_ssl=YES",
                      "force_anon_data_ssl=YES", "force_local_logins_ssl=YES", "force_local_data_ssl=YES",
                      "require_ssl_reuse=YES", "ssl_tlsv1=YES", "rsa_cert_file=" + cert[0],
                      "rsa_private_key_file=" + cert[1], "implicit_ssl=%s" % ("YES" if implicit else "NO")]
        with open(conf, "w") as f:
            f.write("\n".join(lines + [""]))
        return ["/usr/sbin/vsftpd", conf]

    ready = (lambda port: ftp.listening(port)) if implicit else ftp.greets
    return ftp.Process(command, ready, work.log("vsftpd.out")), log


def start_proftpd(work, certs, implicit=False):
    if not os.path.exists(ftp.PROFTPD) or not os.path.exists(PROFTPD_TLS):
        raise Skip("proftpd or its mod_tls is not unpacked under /opt/lantern-peers")
    ftp.own_by_ftp(work.pub)
    t = work.tmp
    modules = os.path.join(t, "proftpd-modules")
    os.makedirs(modules, exist_ok=True)
    if not os.path.exists(os.path.join(modules, "mod_tls.so")):
        os.symlink(PROFTPD_TLS, os.path.join(modules, "mod_tls.so"))
    name = "proftpd-%s" % ("implicit" if implicit else "explicit")

    def command(port):
        conf = os.path.join(t, name + ".conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ModulePath " + modules, "LoadModule mod_tls.c",
                "ServerType standalone", "DefaultServer on", 'ServerName "engine test"', "Port %d" % port,
                "DefaultAddress 127.0.0.1", "SocketBindTight on", "UseIPv6 off", "UseReverseDNS off",
                "User nobody", "Group nogroup", "PidFile %s/%s.pid" % (t, name),
                "ScoreboardFile %s/%s.scoreboard" % (t, name), "SystemLog %s/%s.syslog" % (t, name),
                "DelayTable none", "WtmpLog off", "RequireValidShell off", "AllowOverwrite on",
                "TLSEngine on", "TLSRequired on", "TLSProtocol TLSv1.2 TLSv1.3",
                "TLSRSACertificateFile " + certs.cert("good"), "TLSRSACertificateKeyFile " + certs.key("good"),
                "TLSLog %s/%s.tlslog" % (t, name), "TLSVerifyClient off",
                "TLSOptions NoSessionReuseRequired%s" % (" UseImplicitSSL" if implicit else ""),
                "<Anonymous %s>" % work.root, "  User ftp", "  Group nogroup", "  UserAlias anonymous ftp",
                "  RequireValidShell off", "  AllowOverwrite on", "  AllowStoreRestart on",
                "  <Limit WRITE SITE_CHMOD>", "    AllowAll", "  </Limit>", "</Anonymous>", ""]))
        return [ftp.PROFTPD, "-n", "-c", conf]

    ready = (lambda port: ftp.listening(port)) if implicit else ftp.greets
    return ftp.Process(command, ready, work.log(name + ".out"))


def start_pure_ftpd(work, certs):
    if not os.path.exists(ftp.PURE_FTPD):
        raise Skip("pure-ftpd is not unpacked at " + ftp.PURE_FTPD)
    t = work.tmp
    ftp.own_by_ftp(work.pub)
    user, password = "tester", "engine-test-password"
    pdb = os.path.join(t, "pureftpd.pdb")
    digest = subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, check=True,
                            env=ftp.ENV).stdout.decode().strip()
    import pwd
    owner = pwd.getpwnam("ftp")
    passwd = os.path.join(t, "pureftpd.passwd")
    with open(passwd, "w") as f:
        f.write("%s:%s:%d:%d::%s/./::::::::::::\n" % (user, digest, owner.pw_uid, owner.pw_gid, work.root))
    subprocess.run([ftp.PURE_PW, "mkdb", pdb, "-f", passwd], check=True, stdout=subprocess.DEVNULL, env=ftp.ENV)

    def command(port):
        server = " ".join(shlex.quote(a) for a in [
            ftp.PURE_FTPD, "-S", "127.0.0.1,%d" % port, "-l", "puredb:" + pdb, "-E", "-H", "--tls=2",
            "--certfile=%s" % certs.both("good"), "-g", os.path.join(t, "pure-ftpd.pid")])
        return ["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /run && exec " + server]

    return ftp.Process(command, ftp.greets, work.log("pure-ftpd.out")), user, password


def transfers(name, cli, env, url, work, sizes, options=(), resume=True):
    """Uploads and downloads of the given sizes are byte-identical; a partial download and upload are resumed."""
    def cli_run(*commands, extra=()):
        return run(cli, env, url, *commands, options=tuple(options) + tuple(extra))

    code, output = cli_run("ls", "/pub")
    check(code == 0 and "Listing of /pub:" in output and "TLS connection established" in output
          and "Command: PROT P" in output and "Response: 200" in output.split("Command: PROT P")[1][:200],
          "%s: ls inside TLS, data protected" % name, output)
    rnd = random.Random(len(name))
    for size in sizes:
        data = rnd.randbytes(size)
        local = os.path.join(work.local, "%s-%d.bin" % (name.replace(" ", "_"), size))
        with open(local, "wb") as f:
            f.write(data)
        remote = "/pub/%s" % os.path.basename(local)
        code, output = cli_run("put", local, remote)
        stored = os.path.join(work.pub, os.path.basename(local))
        check(code == 0 and os.path.isfile(stored) and read(stored) == data,
              "%s: upload of %d bytes is identical" % (name, size), output)
        target = local + ".got"
        code, output = cli_run("get", remote, target)
        check(code == 0 and os.path.isfile(target) and read(target) == data,
              "%s: download of %d bytes is identical" % (name, size), output)
        os.unlink(target)
        if resume and size >= MIB:
            with open(target, "wb") as f:
                f.write(data[:size // 3])
            code, output = cli_run("get", remote, target, extra=("--file-exists=resume",))
            check(code == 0 and read(target) == data and "REST %d" % (size // 3) in output,
                  "%s: resumed download of %d bytes" % (name, size), output)
            os.unlink(target)
            # A resumed upload continues the remote file (REST with STOR, or APPE).
            with open(stored, "wb") as f:
                f.write(data[:size // 2])
            os.chmod(stored, 0o666)
            ftp.own_by_ftp(stored)
            code, output = cli_run("put", local, remote, extra=("--file-exists=resume",))
            check(code == 0 and read(stored) == data
                  and ("REST %d" % (size // 2) in output or "APPE " in output),
                  "%s: resumed upload of %d bytes" % (name, size), output)
        os.unlink(local)
        os.unlink(stored)
    return output


def no_clear_credentials(log):
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    return '", "USER' not in text and '", "PASS' not in text, text


def group_vsftpd(cli, work, certs):
    env = cli_env(certs)
    server, log = start_vsftpd(work, (certs.cert("good"), certs.key("good")))
    try:
        url = "ftpes://anonymous:guest@127.0.0.1:%d" % server.port
        output = transfers("vsftpd explicit passive", cli, env, url, work, [0, MIB, 100 * MIB],
                           options=("--opt", "0=1"))
        check("AUTH TLS" in output and "PBSZ 0" in output and "PROT P" in output and ", verified, accepted" in output,
              "vsftpd: AUTH TLS, PBSZ and PROT, the verified certificate taken without a question", output)
        transfers("vsftpd explicit active", cli, env, url, work, [MIB])
    finally:
        server.stop()

    implicit, _ = start_vsftpd(work, (certs.cert("good"), certs.key("good")), implicit=True)
    try:
        url = "ftps://anonymous:guest@127.0.0.1:%d" % implicit.port
        output = transfers("vsftpd implicit passive", cli, env, url, work, [0, MIB], options=("--opt", "0=1"))
        check("Command: AUTH" not in output, "vsftpd implicit: no AUTH", output)
    finally:
        implicit.stop()

    # The certificate question: a certificate the engine cannot verify is refused without an answer and with
    # "no", accepted with "once". A refusal sends no login at all.
    untrusting = dict(ftp.ENV, SSL_CERT_FILE=certs.cert("self"))  # a store without the test authority
    for cert, what, cli_env_of_case, reason in (
            ("self", "self-signed", env, "self-signed certificate"),
            ("wrongname", "wrong host name", env, "IP address mismatch"),
            ("expired", "expired", env, "certificate has expired"),
            ("good", "unknown issuer", untrusting, "unable to get local issuer certificate")):
        server, log = start_vsftpd(work, (certs.cert(cert), certs.key(cert)), name="vsftpd-" + cert)
        try:
            url = "ftpes://anonymous:guest@127.0.0.1:%d" % server.port
            for answer in (None, "no"):
                options = ("--certificate=" + answer,) if answer else ()
                code, output = run(cli, cli_env_of_case, url, "ls", "/pub", options=options)
                check(code == 1 and ", refused" in output and "USER" not in output,
                      "vsftpd %s: refused with %s" % (what, answer), output)
            clean, text = no_clear_credentials(log)
            check(clean, "vsftpd %s: no login reached the server after a refusal" % what, text)
            check(reason in output, "vsftpd %s: the reason is given (%s)" % (what, reason), output)
            code, output = run(cli, cli_env_of_case, url, "ls", "/pub",
                               options=("--certificate=once", "--opt", "0=1"))
            check(code == 0 and ", accepted" in output and "Listing of /pub:" in output,
                  "vsftpd %s: accepted once, then listed" % what, output)
        finally:
            server.stop()

    # A server without TLS: the logon ends at the refused AUTH, and no login goes out in clear text.
    plain, log = start_vsftpd(work, None, tls=False, name="vsftpd-plain")
    try:
        url = "ftpes://anonymous:guest@127.0.0.1:%d" % plain.port
        code, output = run(cli, env, url, "ls", "/pub")
        check(code == 1 and "AUTH TLS" in output and "AUTH SSL" in output and "refused FTP over TLS" in output,
              "vsftpd without TLS: refused with a clear message", output)
        clean, text = no_clear_credentials(log)
        check(clean and "AUTH TLS" in text, "vsftpd without TLS: no USER or PASS in the server's log", text)
    finally:
        plain.stop()


def group_proftpd(cli, work, certs):
    env = cli_env(certs)
    for implicit in (False, True):
        server = start_proftpd(work, certs, implicit)
        try:
            url = "%s://anonymous:guest@127.0.0.1:%d" % ("ftps" if implicit else "ftpes", server.port)
            name = "proftpd %s" % ("implicit" if implicit else "explicit")
            transfers(name + " passive", cli, env, url, work, [0, MIB], options=("--opt", "0=1"))
            if not implicit:
                transfers(name + " active", cli, env, url, work, [MIB], resume=False)
        finally:
            server.stop()


def group_pure_ftpd(cli, work, certs):
    env = cli_env(certs)
    server, user, password = start_pure_ftpd(work, certs)
    try:
        url = "ftpes://%s:%s@127.0.0.1:%d" % (user, password, server.port)
        transfers("pure-ftpd passive", cli, env, url, work, [0, MIB], options=("--opt", "0=1"))
        transfers("pure-ftpd active", cli, env, url, work, [MIB], resume=False)
    finally:
        server.stop()


def main():
    cli, group = sys.argv[1], sys.argv[2]
    work = ftp.Work()
    try:
        certs = Certificates(work.tmp)
        {"vsftpd": group_vsftpd, "proftpd": group_proftpd, "pure-ftpd": group_pure_ftpd}[group](cli, work, certs)
    except Skip as reason:
        print("SKIP: %s" % reason)
        sys.exit(SKIP)
    finally:
        if not ftp.failures and not os.environ.get("KEEP_WORK"):
            work.remove()
    if ftp.failures:
        print("%d check(s) failed (work folder %s)" % (len(ftp.failures), work.tmp))
        sys.exit(1)
    print("all %s checks passed" % group)


if __name__ == "__main__":
    main()
