// Application users and groups: the tables with their built-in entries, the
// current user and group with the owner word of new bodies, login and
// password changes. Passwords are kept as salted hashes (libcrypt), the
// Administrator's comes from the kit's configuration file.

#include <crypt.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "risesman/core/smint.h"
#include "sys/sysplat.h"

namespace {

constexpr RtInt32 TABLE_STEP = 32;
constexpr RtNat32 GROUP_USER_FACTOR = 4096;
// A login text (UTF-8) holds at most this many bytes; a longer one is refused.
constexpr size_t LOGIN_TEXT_MAX = 1023;
// The hashing method of new passwords: yescrypt at libcrypt's default cost.
constexpr const char *HASH_PREFIX = "$y$";
constexpr const char *ADMIN_PASSWORD_KEY = "administrator-password";

RtSmUsersState *started() {
    RtSessionManagerState *s = smState;
    return s && s->users.started ? &s->users : nullptr;
}

// ---- Texts ------------------------------------------------------------------------

// A UTF-8 copy of a text of the current encoding; null for a null text, a
// text that cannot be converted, or when memory fails.
char *utf8Copy(const void *text) {
    if (!text) return nullptr;
    const char *converted = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    return converted ? RiSesmanStringDuplicate(converted) : nullptr;
}

size_t utf8Characters(const char *text) {
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
        if ((*p & 0xC0u) != 0x80u) ++n;
    return n;
}

// A password argument of the current encoding as UTF-8 in `out` (a null or
// empty one is empty); false when it cannot be converted or is longer
// than a password may be.
bool passwordText(const void *text, char (&out)[RI_USER_PASSWORD_CHARACTERS * 4 + 1]) {
    out[0] = 0;
    if (!text || RiGStringCurrent()->isEmpty(text)) return true;
    const char *converted = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    if (!converted) return false;
    const size_t bytes = strlen(converted);
    if (utf8Characters(converted) > RI_USER_PASSWORD_CHARACTERS || bytes >= sizeof out) return false;
    memcpy(out, converted, bytes + 1);
    return true;
}

// ---- Password hashes ----------------------------------------------------------------

struct CryptWork {
    crypt_data *data;
    CryptWork() : data((crypt_data *)RiAllocate(sizeof(crypt_data))) {
        if (data) memset(data, 0, sizeof *data);
    }
    ~CryptWork() {
        if (!data) return;
        explicit_bzero(data, sizeof *data);
        RiDeallocate(data);
    }
};

// Stores the salted hash of a non-empty password, or empties the field.
RtStatus passwordStore(char (&field)[RI_USER_PASSWORD_HASH_BYTES], const char *clear) {
    if (!clear[0]) {
        memset(field, 0, sizeof field);
        return RI_OK;
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(HASH_PREFIX, 0, nullptr, 0, salt, sizeof salt)) return RI_ERR_FAILURE;
    CryptWork work;
    if (!work.data) return RI_ERR_NO_MEMORY;
    const char *hash = crypt_r(clear, salt, work.data);
    if (!hash || hash[0] != '$' || strlen(hash) >= sizeof field) return RI_ERR_FAILURE;
    memset(field, 0, sizeof field);
    memcpy(field, hash, strlen(hash));
    return RI_OK;
}

// Whether a password (UTF-8) matches a stored field. The hashes are compared
// over the whole field, without stopping at the first difference.
bool passwordMatches(const char (&field)[RI_USER_PASSWORD_HASH_BYTES], const char *clear) {
    if (!field[0]) return !clear[0];
    if (field[0] != '$') return false; // no password matches it
    CryptWork work;
    if (!work.data) return false;
    const char *hash = crypt_r(clear, field, work.data);
    if (!hash || hash[0] != '$') return false;
    char candidate[RI_USER_PASSWORD_HASH_BYTES] = {};
    const size_t n = strnlen(hash, sizeof candidate);
    memcpy(candidate, hash, n < sizeof candidate ? n : sizeof candidate - 1);
    unsigned char difference = n >= sizeof candidate ? 1 : 0;
    for (size_t i = 0; i < sizeof candidate; ++i) difference |= (unsigned char)(candidate[i] ^ field[i]);
    explicit_bzero(candidate, sizeof candidate);
    return difference == 0;
}

// A crypt form this system can compare against: '$', then the crypt
// alphabet, shorter than the field.
bool hashFormValid(const char *value) {
    if (value[0] != '$' || strlen(value) >= RI_USER_PASSWORD_HASH_BYTES) return false;
    for (const char *p = value; *p; ++p)
        if (!(('a' <= *p && *p <= 'z') || ('A' <= *p && *p <= 'Z') || ('0' <= *p && *p <= '9') || *p == '.' ||
              *p == '/' || *p == '$'))
            return false;
    return true;
}

// The configuration file's path (multi-byte) in `path`: in the base
// directory when it is set, else in the kit folder beside the program.
bool configPath(char *path, size_t size) {
    const RtSessionManagerState *s = smState;
    int n;
    if (s && s->application.baseDirectory) {
        const char *base =
            (const char *)RiGStringConvert(s->application.baseDirectory, RI_GSTRING_CURRENT, RI_GSTRING_MULTI);
        if (!base) return false;
        n = snprintf(path, size, "%s/%s", base, RI_USERS_CONFIG_FILE);
    } else {
        char folder[4096];
        if (SysExecutableFolder(folder, sizeof folder) != 0) return false;
        n = snprintf(path, size, "%s%s/%s", folder, "Sunmills", RI_USERS_CONFIG_FILE);
    }
    return n > 0 && (size_t)n < size;
}

// The Administrator's password hash from the configuration file. Lines are
// "key = value"; '#' begins a comment line. Without a readable file and a
// valid hash the field holds "!", which no password matches.
void administratorPasswordLoad(RtUser *admin) {
    memset(admin->password, 0, sizeof admin->password);
    admin->password[0] = '!';
    char path[4608];
    if (!configPath(path, sizeof path)) return;
    FILE *file = fopen(path, "rb");
    if (!file) {
        smTrace("users: no configuration file \"%s\" (%s)\n", path, strerror(errno));
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file)) {
        char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '#' || *p == '\n' || *p == '\r' || !*p) continue;
        const size_t keyLength = strlen(ADMIN_PASSWORD_KEY);
        if (strncmp(p, ADMIN_PASSWORD_KEY, keyLength) != 0) continue;
        p += keyLength;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p++ != '=') continue;
        while (*p == ' ' || *p == '\t') ++p;
        char *end = p + strlen(p);
        while (end > p && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t')) *--end = 0;
        if (hashFormValid(p)) {
            memcpy(admin->password, p, strlen(p) + 1);
        } else {
            smTrace("users: the Administrator's password in \"%s\" is not a password hash\n", path);
        }
        break;
    }
    fclose(file);
}

// ---- Tables -----------------------------------------------------------------------

template <typename T> bool tableReserve(T **&table, RtInt32 count, RtInt32 &capacity) {
    if (count < capacity && table) return true;
    const RtInt32 wanted = capacity + TABLE_STEP;
    T **grown = (T **)RiReallocate(table, (size_t)wanted * sizeof(T *));
    if (!grown) return false;
    table = grown;
    capacity = wanted;
    return true;
}

RtUser *userFind(RtSmUsersState *u, RtNat32 id) {
    for (RtInt32 i = 0; i < u->userCount; ++i)
        if (u->users[i]->userId == id) return u->users[i];
    return nullptr;
}

RtGroup *groupFind(RtSmUsersState *u, RtNat32 id) {
    for (RtInt32 i = 0; i < u->groupCount; ++i)
        if (u->groups[i]->groupId == id) return u->groups[i];
    return nullptr;
}

// Adds a user whose name is UTF-8.
RtStatus userAdd(RtSmUsersState *u, RtNat32 userId, RtNat32 groupId, const char *name) {
    if (!name || userId > RI_USER_ID_MAX || groupId > RI_GROUP_ID_MAX) return RI_ERR_BAD_ARG;
    if (userFind(u, userId)) return RI_ERR_BAD_ARG;
    if (!tableReserve(u->users, u->userCount, u->userCapacity)) return RI_ERR_NO_MEMORY;
    RtUser *user = (RtUser *)RiAllocate(sizeof(RtUser));
    char *copy = RiSesmanStringDuplicate(name);
    if (!user || !copy) {
        RiDeallocate(user);
        RiDeallocate(copy);
        return RI_ERR_NO_MEMORY;
    }
    memset(user, 0, sizeof *user);
    user->userId = userId;
    user->groupId = groupId;
    user->name = copy;
    u->users[u->userCount++] = user;
    return RI_OK;
}

// Adds a group whose name is UTF-8, and for ids above 2 the group's own
// user (id × 4096 + 1, in the group, with the group's name) unless a user
// of that id exists.
RtStatus groupAdd(RtSmUsersState *u, RtNat32 groupId, const char *name) {
    if (!name || groupId > RI_GROUP_ID_MAX) return RI_ERR_BAD_ARG;
    if (groupFind(u, groupId)) return RI_ERR_BAD_ARG;
    if (!tableReserve(u->groups, u->groupCount, u->groupCapacity)) return RI_ERR_NO_MEMORY;
    RtGroup *group = (RtGroup *)RiAllocate(sizeof(RtGroup));
    char *copy = RiSesmanStringDuplicate(name);
    if (!group || !copy) {
        RiDeallocate(group);
        RiDeallocate(copy);
        return RI_ERR_NO_MEMORY;
    }
    memset(group, 0, sizeof *group);
    group->groupId = groupId;
    group->name = copy;
    if (groupId > 2) {
        const RtNat32 own = groupId * GROUP_USER_FACTOR + 1;
        if (!userFind(u, own)) {
            RtStatus status = userAdd(u, own, groupId, name);
            if (status != RI_OK) {
                RiDeallocate(copy);
                RiDeallocate(group);
                return status;
            }
        }
    }
    u->groups[u->groupCount++] = group;
    return RI_OK;
}

void tablesFree(RtSmUsersState *u) {
    for (RtInt32 i = 0; i < u->userCount; ++i) {
        explicit_bzero(u->users[i]->password, sizeof u->users[i]->password);
        RiDeallocate(u->users[i]->name);
        RiDeallocate(u->users[i]);
    }
    for (RtInt32 i = 0; i < u->groupCount; ++i) {
        RiDeallocate(u->groups[i]->name);
        RiDeallocate(u->groups[i]);
    }
    RiDeallocate(u->users);
    RiDeallocate(u->groups);
    u->users = nullptr;
    u->groups = nullptr;
    u->userCount = u->userCapacity = 0;
    u->groupCount = u->groupCapacity = 0;
}

void makeCurrent(RtSmUsersState *u, const RtUser *user) {
    u->userId = user->userId;
    u->groupId = user->groupId;
    u->owner = RI_OWNER_WORD(user->userId, user->groupId);
}

// RI_APPL_USER: a non-zero number (decimal, 0x hexadecimal, 0 octal) as a
// whole; 0 for anything else.
RtNat32 environmentUser() {
    const char *text = getenv("RI_APPL_USER");
    if (!text || !*text) return 0;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 0);
    if (errno || !end || *end || text[0] == '-' || text[0] == '+' || value > 0xFFFFFFFFull) return 0;
    return (RtNat32)value;
}

// ---- Login ---------------------------------------------------------------------------

// An id field: empty is 0; otherwise decimal digits only, within 32 bits.
bool idField(const char *text, RtNat32 *id) {
    unsigned long long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (unsigned)(*p - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    *id = (RtNat32)value;
    return true;
}

RtInt32 encodingByName(const char *name) {
    static const struct {
        const char *name;
        RtInt32 encoding;
    } names[] = {{"ascii", RI_GSTRING_SINGLE},  {"single-byte", RI_GSTRING_SINGLE}, {"unicode", RI_GSTRING_WIDE},
                 {"wchar", RI_GSTRING_WIDE},    {"multi-byte", RI_GSTRING_MULTI}};
    for (const auto &n : names)
        if (strcmp(n.name, name) == 0) return n.encoding;
    return -1;
}

// The login's work once the text is split into its six fields (UTF-8).
RtStatus login(RtSmUsersState *u, char *const fields[6]) {
    const char *name = fields[0];
    const char *password = fields[3];
    RtNat32 userId = 0, groupId = 0;
    if (!idField(fields[1], &userId) || !idField(fields[2], &groupId)) return RI_ERR_BAD_ARG;
    if (utf8Characters(password) > RI_USER_PASSWORD_CHARACTERS) return RI_ERR_BAD_ARG;

    if (userId == 0) {
        // User id 0 selects a group; it never makes the Administrator current.
        if (groupId != 0 && groupId != u->groupId) {
            if (!groupFind(u, groupId)) {
                RtStatus status = groupAdd(u, groupId, name);
                if (status != RI_OK) return status;
            }
            u->loginGroup = groupId;
            if (groupId > 2) {
                const RtUser *own = userFind(u, groupId * GROUP_USER_FACTOR + 1);
                if (own && !own->password[0]) makeCurrent(u, own);
            }
        }
    } else if (userId != u->userId) {
        const RtUser *user = userFind(u, userId);
        if (!user) return RI_ERR_BAD_ARG;
        if (!passwordMatches(user->password, password)) return RI_ERR_ACCESS;
        makeCurrent(u, user);
    }

    RtStatus result = RI_OK;
    if (fields[4][0]) {
        const void *language = RiGStringConvert(fields[4], RI_GSTRING_UTF8, RI_GSTRING_CURRENT);
        const RtStatus status = language ? RiSesmanSetLanguage(language) : RI_ERR_BAD_ARG;
        if (RI_STATUS_FAILED(status)) result = status;
    }
    if (fields[5][0]) {
        const RtInt32 encoding = encodingByName(fields[5]);
        // An unknown encoding name changes nothing and does not fail the login.
        if (encoding < 0) smTrace("login: unknown string encoding\n");
        else RiGStringSetEncoding(encoding);
    }
    return result;
}

} // namespace

extern "C" {

RtStatus RiApplicationUsersInitialise(RtSmUsersState *u) {
    if (!u || u->started) return RI_ERR_BAD_ARG;
    u->users = nullptr;
    u->groups = nullptr;
    u->userCount = u->userCapacity = u->groupCount = u->groupCapacity = 0;
    if (!tableReserve(u->users, 0, u->userCapacity) || !tableReserve(u->groups, 0, u->groupCapacity)) {
        tablesFree(u);
        return RI_ERR_NO_MEMORY;
    }
    static const struct {
        RtNat32 id;
        const char *name;
    } builtInGroups[] = {{0, "System"}, {1, "Guests"}, {2, "Sunmill Staff"}};
    static const struct {
        RtNat32 id, group;
        const char *name;
    } builtInUsers[] = {{0, 0, "Administrator"}, {1, 1, "Guest"}, {2, 2, "Manager"}};
    RtStatus status = RI_OK;
    for (const auto &g : builtInGroups)
        if (!groupFind(u, g.id) && (status = groupAdd(u, g.id, g.name)) != RI_OK) break;
    for (const auto &user : builtInUsers) {
        if (status != RI_OK) break;
        status = userAdd(u, user.id, user.group, user.name);
    }
    if (status != RI_OK) {
        tablesFree(u);
        return status;
    }
    administratorPasswordLoad(userFind(u, 0));
    u->loginGroup = 1;
    u->userId = u->groupId = u->owner = 0;
    u->keptDiagnostic = (RtFunc)1;
    u->keptFileName = u->keptFileOpen = u->keptFileClose = nullptr;
    u->defaultView = nullptr;
    u->started = 1;
    if (smState) smState->application.accessFlags = 0;
    if (smState && smState->initialised) {
        status = RiSesmanSetLanguage(RiGStringCurrent()->literal("english_uk"));
        if (RI_STATUS_FAILED(status)) return status;
    }
    // The current user: RI_APPL_USER's user when it has no password, else
    // the Guest when it has none.
    const RtUser *current = nullptr;
    if (const RtNat32 id = environmentUser()) {
        const RtUser *named = userFind(u, id);
        if (named && !named->password[0]) current = named;
    }
    if (!current) {
        const RtUser *guest = userFind(u, 1);
        if (guest && !guest->password[0]) current = guest;
    }
    if (current) makeCurrent(u, current);
    return RI_OK;
}

RtStatus RiApplicationUsersCheckStarted(RtSmUsersState *u) { return u && u->started ? RI_OK : RI_ERR_BAD_ARG; }

RtStatus RiApplicationUsersTerminate(RtSmUsersState *u) {
    if (!u || !u->started) return RI_ERR_BAD_ARG;
    smUsersCallbacksRestore(u);
    tablesFree(u);
    u->userId = u->groupId = u->owner = 0;
    u->started = 0;
    return RI_OK;
}

RtStatus RiUserAdd(RtNat32 userId, RtNat32 groupId, const void *name) {
    RtSmUsersState *u = started();
    if (!u || !name) return RI_ERR_BAD_ARG;
    char *text = utf8Copy(name);
    if (!text) return RI_ERR_BAD_ARG;
    const RtStatus status = userAdd(u, userId, groupId, text);
    RiDeallocate(text);
    return status;
}

RtStatus RiGroupAdd(RtNat32 groupId, const void *name) {
    RtSmUsersState *u = started();
    if (!u || !name) return RI_ERR_BAD_ARG;
    char *text = utf8Copy(name);
    if (!text) return RI_ERR_BAD_ARG;
    const RtStatus status = groupAdd(u, groupId, text);
    RiDeallocate(text);
    return status;
}

RtStatus RiUserSetPassword(RtNat32 userId, const void *oldPassword, const void *newPassword) {
    RtSmUsersState *u = started();
    if (!u) return RI_ERR_BAD_ARG;
    if (userId == 1) return RI_OK; // the Guest's password never changes
    RtUser *user = userFind(u, userId);
    if (!user) return RI_ERR_BAD_ARG;
    char oldText[RI_USER_PASSWORD_CHARACTERS * 4 + 1];
    char newText[RI_USER_PASSWORD_CHARACTERS * 4 + 1];
    RtStatus status = RI_OK;
    if (!passwordText(oldPassword, oldText) || !passwordText(newPassword, newText)) status = RI_ERR_BAD_ARG;
    else if (!passwordMatches(user->password, oldText)) status = RI_ERR_ACCESS;
    else status = passwordStore(user->password, newText);
    explicit_bzero(oldText, sizeof oldText);
    explicit_bzero(newText, sizeof newText);
    return status;
}

RtUser *RiUserFind(RtNat32 userId) {
    RtSmUsersState *u = started();
    return u ? userFind(u, userId) : nullptr;
}

RtGroup *RiGroupFind(RtNat32 groupId) {
    RtSmUsersState *u = started();
    return u ? groupFind(u, groupId) : nullptr;
}

void RiSesmanUserMakeCurrent(const RtUser *user) {
    RtSmUsersState *u = started();
    if (u && user) makeCurrent(u, user);
}

RtNat32 RiSesmanCurrentOwner(void) {
    RtSmUsersState *u = started();
    return u ? u->owner : 0;
}

RtStatus RiSesmanLogin(const void *text) {
    RtSmUsersState *u = started();
    if (!u || !text || RiGStringCurrent()->isEmpty(text)) return RI_ERR_BAD_ARG;
    const char *converted = (const char *)RiGStringConvert(text, RI_GSTRING_CURRENT, RI_GSTRING_UTF8);
    if (!converted) return RI_ERR_BAD_ARG;
    const size_t length = strlen(converted);
    if (length > LOGIN_TEXT_MAX) return RI_ERR_BAD_ARG;
    char line[LOGIN_TEXT_MAX + 1];
    memcpy(line, converted, length + 1);
    // Six fields; missing ones are empty, anything after the sixth is ignored.
    static char empty[1] = "";
    char *fields[6] = {empty, empty, empty, empty, empty, empty};
    char *p = line;
    for (int i = 0; i < 6 && p; ++i) {
        fields[i] = p;
        char *colon = strchr(p, ':');
        if (colon) *colon = 0;
        p = colon ? colon + 1 : nullptr;
    }
    const RtStatus status = login(u, fields);
    explicit_bzero(line, sizeof line);
    return status;
}

} // extern "C"
