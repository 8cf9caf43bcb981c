/* vadadiviri: the key helper the client's SFTP settings page talks to. It reads one request per line on
 * standard input and answers one line on standard output: a status character ("0" or "1" success, "2"
 * failure) and a text. Keys are read with libssh; converted keys are written in the OpenSSH format without a
 * passphrase, mode 0600. With VADADIVIRI_LOG set, each request line is appended to that file, a password
 * masked. */
#include <libssh/libssh.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_KEY_FILE (1024 * 1024)

struct state {
    char* path; /* the file of the last "file" request */
    char* data; /* its content */
    int needs_conversion;
    int encrypted;
    char* password;
    ssh_key key; /* after a successful "load" */
};

static struct state st;

/* A growing byte buffer for the OpenSSH key blobs. */
struct buf {
    unsigned char* p;
    size_t n, cap;
};

static void buf_add(struct buf* b, const void* data, size_t n) {
    if (b->n + n > b->cap) {
        b->cap = (b->n + n) * 2 + 64;
        b->p = realloc(b->p, b->cap);
        if (!b->p)
            abort();
    }
    memcpy(b->p + b->n, data, n);
    b->n += n;
}

static void buf_u32(struct buf* b, unsigned int v) {
    unsigned char bytes[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                              (unsigned char)v};
    buf_add(b, bytes, 4);
}

static void buf_string(struct buf* b, const void* data, size_t n) {
    buf_u32(b, (unsigned int)n);
    buf_add(b, data, n);
}

static void buf_cstring(struct buf* b, const char* s) {
    buf_string(b, s, strlen(s));
}

/* An SSH mpint: big-endian, a leading zero byte when the top bit is set. */
static int buf_bn_param(struct buf* b, EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = NULL;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn))
        return 0;
    int len = BN_num_bytes(bn);
    unsigned char* bytes = malloc((size_t)len + 1);
    bytes[0] = 0;
    BN_bn2bin(bn, bytes + 1);
    int skip = (len > 0 && (bytes[1] & 0x80)) ? 0 : 1;
    buf_string(b, bytes + skip, (size_t)len + 1 - (size_t)skip);
    free(bytes);
    BN_clear_free(bn);
    return 1;
}

static void reply(char status, const char* text) {
    printf("%c%s\n", status, text ? text : "");
    fflush(stdout);
}

static void log_request(const char* line) {
    const char* file = getenv("VADADIVIRI_LOG");
    if (!file || !*file)
        return;
    FILE* log = fopen(file, "a");
    if (!log)
        return;
    if (!strncmp(line, "password ", 9) || !strcmp(line, "password"))
        fprintf(log, "password ********\n");
    else
        fprintf(log, "%s\n", line);
    fclose(log);
}

static void forget_key(void) {
    if (st.key) {
        ssh_key_free(st.key);
        st.key = NULL;
    }
}

static void clear_state(void) {
    forget_key();
    free(st.path);
    free(st.data);
    if (st.password) {
        memset(st.password, 0, strlen(st.password));
        free(st.password);
    }
    memset(&st, 0, sizeof(st));
}

static int asked_for_passphrase;

/* Called by libssh when a key needs a passphrase and none was given: notes it and refuses. */
static int note_passphrase_wanted(const char* prompt, char* buf, size_t len, int echo, int verify, void* userdata) {
    (void)prompt, (void)buf, (void)len, (void)echo, (void)verify, (void)userdata;
    asked_for_passphrase = 1;
    return -1;
}

static char* read_file(const char* path, const char** error) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        *error = strerror(errno);
        return NULL;
    }
    char* data = malloc(MAX_KEY_FILE + 1);
    size_t n = fread(data, 1, MAX_KEY_FILE + 1, f);
    fclose(f);
    if (n > MAX_KEY_FILE) {
        free(data);
        *error = "File too large";
        return NULL;
    }
    data[n] = 0;
    return data;
}

static void do_file(const char* path) {
    clear_state();
    const char* error = NULL;
    char* data = read_file(path, &error);
    if (!data) {
        char text[512];
        snprintf(text, sizeof(text), "Cannot open file: %s", error);
        reply('2', text);
        return;
    }
    int kind;
    if (strstr(data, "-----BEGIN OPENSSH PRIVATE KEY-----"))
        kind = 0;
    else if (strstr(data, "-----BEGIN RSA PRIVATE KEY-----") || strstr(data, "-----BEGIN EC PRIVATE KEY-----") ||
             strstr(data, "-----BEGIN DSA PRIVATE KEY-----") || strstr(data, "-----BEGIN PRIVATE KEY-----") ||
             strstr(data, "-----BEGIN ENCRYPTED PRIVATE KEY-----"))
        kind = 1;
    else {
        free(data);
        reply('2', "Not a private key file in a known format");
        return;
    }
    ssh_key key = NULL;
    asked_for_passphrase = 0;
    int rc = ssh_pki_import_privkey_base64(data, NULL, note_passphrase_wanted, NULL, &key);
    if (rc != SSH_OK && !asked_for_passphrase) {
        free(data);
        reply('2', "The file does not hold a usable private key");
        return;
    }
    if (key)
        ssh_key_free(key);
    st.path = strdup(path);
    st.data = data;
    st.needs_conversion = kind;
    st.encrypted = asked_for_passphrase;
    reply('0', kind ? "1" : "0");
}

static void do_load(void) {
    if (!st.data) {
        reply('2', "No key file given");
        return;
    }
    forget_key();
    asked_for_passphrase = 0;
    const char* password = st.password ? st.password : NULL;
    if (ssh_pki_import_privkey_base64(st.data, password, note_passphrase_wanted, NULL, &st.key) != SSH_OK) {
        st.key = NULL;
        reply('2', st.encrypted ? "Wrong password or damaged key file" : "Damaged key file");
        return;
    }
    reply('0', "");
}

/* The key's comment: stored in an unencrypted OpenSSH key, otherwise the file's own name. */
static char* key_comment(void) {
    const char* base = strrchr(st.path, '/');
    base = base ? base + 1 : st.path;
    if (st.needs_conversion || st.encrypted)
        return strdup(base);
    const char* begin = strstr(st.data, "-----BEGIN OPENSSH PRIVATE KEY-----");
    const char* end = begin ? strstr(begin, "-----END OPENSSH PRIVATE KEY-----") : NULL;
    if (!end)
        return strdup(base);
    begin += strlen("-----BEGIN OPENSSH PRIVATE KEY-----");
    char* b64 = malloc((size_t)(end - begin) + 1);
    size_t n = 0;
    for (const char* p = begin; p < end; ++p)
        if (*p != '\n' && *p != '\r' && *p != ' ')
            b64[n++] = *p;
    b64[n] = 0;
    unsigned char* blob = malloc(n + 1);
    int len = EVP_DecodeBlock(blob, (unsigned char*)b64, (int)n);
    free(b64);
    char* comment = NULL;
    /* magic, cipher, kdf, kdf options, key count, public key, private section */
    size_t pos = 15;
    unsigned int field_len;
#define READ_LEN()                                                                                                     \
    (pos + 4 <= (size_t)len ? (field_len = ((unsigned)blob[pos] << 24) | ((unsigned)blob[pos + 1] << 16) |             \
                                           ((unsigned)blob[pos + 2] << 8) | blob[pos + 3],                             \
                               pos += 4, 1)                                                                            \
                            : 0)
#define SKIP_STRING() (READ_LEN() && pos + field_len <= (size_t)len ? (pos += field_len, 1) : 0)
    if (len > 15 && !memcmp(blob, "openssh-key-v1", 15) && SKIP_STRING() && SKIP_STRING() && SKIP_STRING() &&
        READ_LEN() && field_len == 1 && SKIP_STRING() && READ_LEN()) {
        size_t priv_end = pos + field_len;
        pos += 8; /* check integers */
        /* Fields per key type, then the comment. */
        char type[64] = {0};
        if (READ_LEN() && field_len < sizeof(type) && pos + field_len <= priv_end) {
            memcpy(type, blob + pos, field_len);
            pos += field_len;
            int fields = !strcmp(type, "ssh-rsa")       ? 6
                         : !strcmp(type, "ssh-ed25519") ? 2
                         : !strncmp(type, "ecdsa-", 6)  ? 3
                         : !strcmp(type, "ssh-dss")     ? 5
                                                        : -1;
            int ok = fields > 0;
            for (int i = 0; ok && i < fields; ++i)
                ok = SKIP_STRING();
            if (ok && READ_LEN() && pos + field_len <= priv_end) {
                comment = malloc(field_len + 1);
                memcpy(comment, blob + pos, field_len);
                comment[field_len] = 0;
            }
        }
    }
    free(blob);
    if (!comment || !*comment || strchr(comment, '\n')) {
        free(comment);
        return strdup(base);
    }
    return comment;
}

static void do_data(void) {
    if (!st.key) {
        reply('2', "No key loaded");
        return;
    }
    unsigned char* hash = NULL;
    size_t hlen = 0;
    if (ssh_get_publickey_hash(st.key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) != SSH_OK) {
        reply('2', "Cannot compute the fingerprint");
        return;
    }
    char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
    ssh_clean_pubkey_hash(&hash);
    char text[512];
    snprintf(text, sizeof(text), "%s %s", ssh_key_type_to_char(ssh_key_type(st.key)), fingerprint);
    ssh_string_free_char(fingerprint);
    reply('0', text);
}

/* The OpenSSH private key file of an RSA or ECDSA key, built from the key as libssh exports it unprotected. */
static char* openssh_from_pem(const char* pem, const char* comment, const char** error) {
    BIO* bio = BIO_new_mem_buf(pem, -1);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, NULL, NULL, NULL);
    BIO_free(bio);
    if (!pkey) {
        *error = "The key cannot be exported";
        return NULL;
    }
    struct buf pub = {0}, priv = {0};
    const char* type = NULL;
    int ok = 1;
    if (EVP_PKEY_is_a(pkey, "RSA")) {
        type = "ssh-rsa";
        buf_cstring(&pub, type);
        ok = buf_bn_param(&pub, pkey, OSSL_PKEY_PARAM_RSA_E) && buf_bn_param(&pub, pkey, OSSL_PKEY_PARAM_RSA_N);
        buf_cstring(&priv, type);
        ok = ok && buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_N) &&
             buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_E) && buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_D) &&
             buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1) &&
             buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_FACTOR1) &&
             buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
    } else if (EVP_PKEY_is_a(pkey, "EC")) {
        char group[64] = {0};
        size_t glen = 0;
        EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &glen);
        const char* curve = !strcmp(group, "prime256v1")  ? "nistp256"
                            : !strcmp(group, "secp384r1") ? "nistp384"
                            : !strcmp(group, "secp521r1") ? "nistp521"
                                                          : NULL;
        unsigned char point[256];
        size_t plen = 0;
        if (!curve || !EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &plen))
            ok = 0;
        else {
            static char name[64];
            snprintf(name, sizeof(name), "ecdsa-sha2-%s", curve);
            type = name;
            buf_cstring(&pub, type);
            buf_cstring(&pub, curve);
            buf_string(&pub, point, plen);
            buf_cstring(&priv, type);
            buf_cstring(&priv, curve);
            buf_string(&priv, point, plen);
            ok = buf_bn_param(&priv, pkey, OSSL_PKEY_PARAM_PRIV_KEY);
        }
    } else
        ok = 0;
    EVP_PKEY_free(pkey);
    if (!ok) {
        free(pub.p);
        free(priv.p);
        *error = "Key type not supported";
        return NULL;
    }
    buf_cstring(&priv, comment);

    struct buf file = {0};
    buf_add(&file, "openssh-key-v1", 15);
    buf_cstring(&file, "none");
    buf_cstring(&file, "none");
    buf_cstring(&file, "");
    buf_u32(&file, 1);
    buf_string(&file, pub.p, pub.n);
    unsigned int check;
    RAND_bytes((unsigned char*)&check, sizeof(check));
    struct buf section = {0};
    buf_u32(&section, check);
    buf_u32(&section, check);
    buf_add(&section, priv.p, priv.n);
    for (unsigned char pad = 1; section.n % 8; ++pad)
        buf_add(&section, &pad, 1);
    buf_string(&file, section.p, section.n);
    OPENSSL_cleanse(priv.p, priv.n);
    OPENSSL_cleanse(section.p, section.n);
    free(pub.p);
    free(priv.p);
    free(section.p);

    size_t b64len = 4 * ((file.n + 2) / 3);
    unsigned char* b64 = malloc(b64len + 1);
    EVP_EncodeBlock(b64, file.p, (int)file.n);
    OPENSSL_cleanse(file.p, file.n);
    free(file.p);
    size_t outcap = b64len + b64len / 70 + 128;
    char* out = malloc(outcap);
    size_t o = (size_t)sprintf(out, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (size_t i = 0; i < b64len; i += 70) {
        size_t n = b64len - i < 70 ? b64len - i : 70;
        memcpy(out + o, b64 + i, n);
        o += n;
        out[o++] = '\n';
    }
    OPENSSL_cleanse(b64, b64len);
    free(b64);
    sprintf(out + o, "-----END OPENSSH PRIVATE KEY-----\n");
    return out;
}

static void do_write(const char* path) {
    if (!st.key) {
        reply('2', "No key loaded");
        return;
    }
    char* exported = NULL;
    if (ssh_pki_export_privkey_base64(st.key, NULL, NULL, NULL, &exported) != SSH_OK) {
        reply('2', "The key cannot be exported");
        return;
    }
    char* text = exported;
    const char* error = NULL;
    if (!strstr(exported, "-----BEGIN OPENSSH PRIVATE KEY-----")) {
        char* comment = key_comment();
        text = openssh_from_pem(exported, comment, &error);
        free(comment);
    }
    if (!text) {
        ssh_string_free_char(exported);
        reply('2', error);
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ok = fd >= 0 && fchmod(fd, 0600) == 0;
    size_t length = strlen(text);
    ok = ok && write(fd, text, length) == (ssize_t)length;
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0)
        close(fd);
    OPENSSL_cleanse(text, length);
    if (text != exported)
        free(text);
    ssh_string_free_char(exported);
    if (!ok) {
        char message[512];
        snprintf(message, sizeof(message), "%s", strerror(saved));
        reply('2', message);
        return;
    }
    reply('0', "");
}

int main(void) {
    char* line = NULL;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, stdin)) > 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = 0;
        log_request(line);
        if (!strncmp(line, "file ", 5))
            do_file(line + 5);
        else if (!strcmp(line, "encrypted"))
            reply('0', st.encrypted ? "1" : "0");
        else if (!strncmp(line, "password ", 9)) {
            if (st.password) {
                memset(st.password, 0, strlen(st.password));
                free(st.password);
            }
            st.password = strdup(line + 9);
            memset(line, 0, (size_t)n);
            reply('0', "");
        } else if (!strcmp(line, "load"))
            do_load();
        else if (!strncmp(line, "write ", 6))
            do_write(line + 6);
        else if (!strcmp(line, "comment")) {
            if (!st.path)
                reply('2', "No key file given");
            else {
                char* comment = key_comment();
                reply('0', comment);
                free(comment);
            }
        } else if (!strcmp(line, "data"))
            do_data();
        else
            reply('2', "Unknown command");
    }
    free(line);
    clear_state();
    return 0;
}
