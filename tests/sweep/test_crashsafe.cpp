// Crash-safe saves: a file opened for writing through the kernel's file
// services takes its name only once it is whole. A child process saving a
// large file is killed at random moments; afterwards the target is exactly
// the old file or exactly the new one, and the old one reads back. The save
// layer itself: failed writes, abandoned saves, links, devices, permissions.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/rimemman.h"
#include "quarn/riobject.h"
#include "quarn/rismaio.h"
#include "quarn/risysfile.h"
#include "risystem/safefile.h"

namespace {

constexpr RtNat32 PT = 0x7E0101u; // data-object type and archive tag of the saved records

struct Pt {
    double x;
    RtInt32 n;
};

RtStatus ptWrite(void *value, RtObjectStream *s) {
    Pt *p = (Pt *)value;
    return RiDataObjectWriteBytes(&p->x, sizeof p->x, s) | RiDataObjectWriteBytes(&p->n, sizeof p->n, s);
}
RtStatus ptRead(void *object, RtObjectStream *s) {
    Pt *p = (Pt *)object;
    return RiDataObjectReadBytes(&p->x, sizeof p->x, s) | RiDataObjectReadBytes(&p->n, sizeof p->n, s);
}
void *ptCreate(size_t) { return RiAllocate(sizeof(Pt)); }
void ptDestroy(void *p) { RiDeallocate(p); }

RtStatus ptCreateElement(RtArchiveElement *e) {
    Pt *p = (Pt *)RiAllocate(sizeof(Pt));
    if (!p) return RI_ERR_NO_MEMORY;
    *p = Pt{0, 0};
    return RiSMAElementSetUserData(e, p);
}
RtStatus ptReadElement(RtArchiveElement *e, RtStatus children) {
    Pt *p = (Pt *)RiSMAElementGetUserData(e);
    if (!p) return 2;
    if (children & 2) {
        RiDeallocate(p);
        return children;
    }
    if (RtData *d = RiSMAElementGetAttribute(e, 1, 1)) p->x = d->u.d;
    if (RtData *d = RiSMAElementGetAttribute(e, 2, 1)) p->n = d->u.i32;
    // An object the element could not take stays the caller's.
    const RtStatus s = RiSMAElementSetObject(e, p);
    if (s) RiDeallocate(p);
    return s;
}
RtStatus ptWriteElement(RcElementHandler *w, void *object, RcTagAttributes *table) {
    Pt *p = (Pt *)object;
    RtData x{}, n{};
    x.type = RI_TYPE_DOUBLE;
    x.u.d = p->x;
    n.type = RI_TYPE_INT32;
    n.u.i32 = p->n;
    RtStatus s = RiSMAAttributesSetValue(table, 1, &x, 0) | RiSMAAttributesSetValue(table, 2, &n, 0);
    return s | RiSMAElementWriteAttributes(w, PT, table);
}
void ptRelease(RtArchiveValue *v) {
    RiDeallocate(v->value);
    v->value = nullptr;
}

std::vector<char> bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::string &path) {
    const std::vector<char> b = bytesOf(path);
    return std::string(b.begin(), b.end());
}

void writeBytes(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

class CrashSafeTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryObject, RiEntrySMAIO, RiEntryIOManager, RiEntryDriver,
                                    RiEntryDriverBmp, RiEntryDriverTif})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiObjectDeclare(PT, 1, ptWrite, ptRead, ptCreate, ptDestroy), 0u);
        RcTagIntBase *t = RiSMAObjectTypeDefine(PT, "Pt", ptCreateElement, ptReadElement, ptWriteElement,
                                                ptRelease, nullptr, nullptr, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 1, "x", RI_TYPE_DOUBLE), 0u);
        ASSERT_EQ(RiSMAObjectTypeAddAttribute(t, 2, "n", RI_TYPE_INT32), 0u);
        ASSERT_EQ(RiSMATypeMapAdd((RtInt32)PT, PT), 0u);
        dir = std::filesystem::temp_directory_path() / ("quarn_crashsafe_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        KernelTest::TearDown();
    }
    static void setKind(RtNat32 kind) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = kind;
        ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d), 0u);
    }
    // Saves count records of one generation under path in the given form.
    static RtStatus save(RtNat32 kind, const std::string &path, RtInt32 count, double generation) {
        RtData d{};
        d.type = RI_TYPE_ENUM;
        d.u.n32 = kind;
        if (RiControlSet(RI_CONTROL_IOM_STREAM_KIND, &d) != 0) return RI_ERR_FAILURE;
        void *f = RiFileOpen(path.c_str(), RI_FILE_WRITE);
        if (!f) return RI_ERR_FAILURE;
        RtStatus s = RiObjectOpen(f, RI_OBJECT_OPEN_WRITE);
        for (RtInt32 i = 0; i < count && !RI_STATUS_FAILED(s); ++i) {
            Pt p{generation, i};
            RtObjectRecord r{};
            r.type = PT;
            r.value.ptr = &p;
            s |= RiObjectWrite(f, &r);
        }
        s |= RiObjectClose(f);
        if (RI_STATUS_FAILED(s)) RiSysSafeFileAbandon(f);
        s |= RiFileClose(f);
        return s;
    }
    // Reads path back: the generation of its records, or -1 when the file
    // does not hold count whole records of one generation.
    static double load(const std::string &path, RtInt32 count) {
        setKind(RI_IOM_KIND_AUTOMATIC);
        void *f = RiFileOpen(path.c_str(), RI_FILE_READ | RI_FILE_QUIET);
        if (!f) return -1;
        double generation = -1;
        bool whole = RiObjectOpen(f, RI_OBJECT_OPEN_READ) == 0;
        for (RtInt32 i = 0; i < count && whole; ++i) {
            RtObjectRecord r{};
            whole = RiObjectRead(f, &r) == 0 && r.type == PT && r.value.ptr;
            if (!whole) break;
            Pt *p = (Pt *)r.value.ptr;
            if (i == 0) generation = p->x;
            whole = p->n == i && p->x == generation;
            RiDeallocate(p);
        }
        RiObjectClose(f);
        RiFileClose(f);
        return whole ? generation : -1;
    }
    // Runs save in a child, killed after the given delay past its start (or
    // left to finish when the delay is negative). Answers the time from the
    // child's start of the save to its end (0 when killed).
    template <typename Save> static double runChild(Save saveNow, double delaySeconds) {
        int ready[2];
        if (pipe(ready) != 0) return 0;
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            char c = 'S';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            const RtStatus s = saveNow();
            c = 'E';
            if (write(ready[1], &c, 1) != 1) _exit(3);
            _exit(RI_STATUS_FAILED(s) ? 1 : 0);
        }
        close(ready[1]);
        char c = 0;
        double took = 0;
        if (read(ready[0], &c, 1) == 1) {
            const auto begun = std::chrono::steady_clock::now();
            if (delaySeconds >= 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
                kill(child, SIGKILL);
            } else if (read(ready[0], &c, 1) == 1) {
                took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        if (delaySeconds < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return took;
    }
    // The kill trials of one format: target holds the old file; each trial
    // kills a child saving the new one at a random moment of its save.
    // isNew tells a file that is not the old one byte for byte whether it is
    // the whole new one.
    template <typename Save, typename IsNew>
    void killTrials(const std::string &target, Save saveNew, IsNew isNewFile, int trials = 20) {
        const std::vector<char> old = bytesOf(target);
        ASSERT_FALSE(old.empty());
        // One save left to finish gives the length of a save.
        const std::string reference = target + ".reference";
        const double took = runChild([&] { return saveNew(reference); }, -1);
        ASSERT_TRUE(isNewFile(reference));
        std::filesystem::remove(reference);
        const unsigned seed = testSeed();
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> moment(0, took * 1.2 + 0.001);
        int sawOld = 0, sawNew = 0;
        for (int trial = 0; trial < trials; ++trial) {
            SCOPED_TRACE(trial);
            runChild([&] { return saveNew(target); }, moment(random));
            const bool isOld = bytesOf(target) == old;
            const bool isNew = !isOld && isNewFile(target);
            ASSERT_TRUE(isOld || isNew) << "size " << bytesOf(target).size();
            sawOld += isOld;
            sawNew += isNew;
            // Every trial starts from the old file.
            if (isNew) std::ofstream(target, std::ios::binary).write(old.data(), (std::streamsize)old.size());
        }
        std::cout << "[ kills ] " << std::filesystem::path(target).filename().string() << ": old " << sawOld
                  << ", new " << sawNew << " (a save takes " << took << " s)\n";
    }
    std::string at(const char *name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

// A large save in each form of the object I/O manager (object stream and
// archive), killed at random moments.
TEST_F(CrashSafeTest, KilledSavesLeaveOldOrNewFile) {
    struct Form {
        RtNat32 kind;
        const char *name;
        RtInt32 count;
    } forms[] = {{RI_IOM_KIND_OBJECT_STREAMS, "large.rob", 600}, {RI_IOM_KIND_ARCHIVES, "large.sma", 1000}};
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        const std::string target = at(form.name);
        ASSERT_EQ(save(form.kind, target, form.count, 1.0), 0u);
        ASSERT_EQ(load(target, form.count), 1.0);
        killTrials(
            target, [&](const std::string &path) { return save(form.kind, path, form.count, 2.0); },
            [&](const std::string &path) { return load(path, form.count) == 2.0; });
        // The old file always reads back.
        EXPECT_EQ(load(target, form.count), 1.0);
    }
}

// Image files: a picture saved through a file driver, killed at random. (A
// TIFF file holds the time it was written, so files are compared by their
// pixels.)
TEST_F(CrashSafeTest, KilledImageSavesLeaveOldOrNewFile) {
    auto picture = [](RtNat8 salt) {
        RtImage *m = RiImageCreate();
        m->width = 320;
        m->height = 240;
        EXPECT_EQ(RiImageAllocateData(m), 0u);
        RtNat32 v = 12345u + salt;
        for (RtNat32 i = 0; i < m->rowSize * m->height; ++i) {
            v = v * 1103515245u + 12345u;
            m->data[i] = (RtNat8)(v >> 16);
        }
        return m;
    };
    RtImage *oldPicture = picture(1), *newPicture = picture(2);
    auto holds = [](const std::string &path, RtImage *expected) {
        void *f = RiFileOpen(path.c_str(), RI_FILE_READ | RI_FILE_QUIET);
        RtImage *back = f ? RiImageReadFromFile(f, path.c_str()) : nullptr;
        if (f) RiFileClose(f);
        RtInt32 equal = 0;
        const bool same = back && RiImageCompare(expected, back, &equal) == 0 && equal;
        if (back) RiImageDestroy(back);
        return same;
    };
    for (const char *name : {"picture.bmp", "picture.tif"}) {
        SCOPED_TRACE(name);
        RtDriver *d = RiDriverFindFromName(name[9] == 'b' ? "ridrvbmp" : "ridrvtif");
        ASSERT_NE(d, nullptr);
        const std::string target = at(name);
        ASSERT_EQ(RiImageWriteToFile(d, oldPicture, target.c_str()) & RI_FAILED_BIT, 0u);
        ASSERT_TRUE(holds(target, oldPicture));
        killTrials(
            target, [&](const std::string &path) { return RiImageWriteToFile(d, newPicture, path.c_str()); },
            [&](const std::string &path) { return holds(path, newPicture); });
        EXPECT_TRUE(holds(target, oldPicture));
    }
    RiImageDestroy(oldPicture);
    RiImageDestroy(newPicture);
}

// ---- The save layer -----------------------------------------------------------------------------

TEST_F(CrashSafeTest, NameTakesOnlyWholeFiles) {
    const std::string target = at("doc.txt");
    writeBytes(target, "old");
    // While the save is open the old file stays; closing (either way) renames.
    for (bool throughKernel : {true, false}) {
        SCOPED_TRACE(throughKernel);
        FILE *f = (FILE *)RiFileOpen(target.c_str(), RI_FILE_WRITE);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RiSysSafeFileIsPending(f), 1);
        ASSERT_GE(fputs("new", f), 0);
        EXPECT_EQ(RiFileFlush(f), 0u);
        EXPECT_EQ(text(target), "old");
        if (throughKernel)
            EXPECT_EQ(RiFileClose(f), 0u);
        else
            EXPECT_EQ(fclose(f), 0);
        EXPECT_EQ(text(target), "new");
        writeBytes(target, "old");
    }
    // An abandoned save leaves the old file; its close answers failure.
    FILE *f = (FILE *)RiFileOpen(target.c_str(), RI_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    fputs("partial", f);
    RiSysSafeFileAbandon(f);
    EXPECT_EQ(RiFileClose(f), RI_ERR_BAD_ARG);
    const std::vector<char> kept = bytesOf(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u); // no temporary left behind
}

TEST_F(CrashSafeTest, FailedWritesKeepTheOldFile) {
    const std::string target = at("big.bin");
    const std::string old(1000, 'o');
    writeBytes(target, old);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    FILE *f = (FILE *)RiFileOpen(target.c_str(), RI_FILE_WRITE | RI_FILE_UPDATE);
    ASSERT_NE(f, nullptr);
    const std::string block(1000, 'n');
    for (int i = 0; i < 10; ++i) fwrite(block.data(), 1, block.size(), f);
    const RtStatus flushed = RiFileFlush(f);
    const RtStatus closed = RiFileClose(f);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(flushed, RI_ERR_BAD_ARG);
    EXPECT_EQ(closed, RI_ERR_BAD_ARG);
    const std::vector<char> kept = bytesOf(target);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(CrashSafeTest, ReadBackSeekAndPermissions) {
    const std::string target = at("mode.bin");
    writeBytes(target, "abc");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    FILE *f = (FILE *)RiFileOpen(target.c_str(), RI_FILE_WRITE | RI_FILE_UPDATE);
    ASSERT_NE(f, nullptr);
    fputs("hello world", f);
    // Patched in place, as a page table or an atom size is.
    ASSERT_EQ(fseek(f, 6, SEEK_SET), 0);
    fputs("WORLD", f);
    rewind(f);
    char buffer[16] = {};
    EXPECT_EQ(fread(buffer, 1, 11, f), 11u);
    EXPECT_STREQ(buffer, "hello WORLD");
    EXPECT_EQ(RiFileClose(f), 0u);
    const std::vector<char> now = bytesOf(target);
    EXPECT_EQ(std::string(now.begin(), now.end()), "hello WORLD");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the replaced file's permissions are kept

    // A new file gets those a plain create gives.
    const std::string fresh = at("fresh.bin");
    f = (FILE *)RiFileOpen(fresh.c_str(), RI_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiFileClose(f), 0u);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_F(CrashSafeTest, LinksAreFollowedAndDevicesOpenedDirectly) {
    const std::string real = at("real.txt"), link = at("link.txt");
    writeBytes(real, "old");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    FILE *f = (FILE *)RiFileOpen(link.c_str(), RI_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    fputs("new", f);
    EXPECT_EQ(RiFileClose(f), 0u);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // still a link
    const std::vector<char> now = bytesOf(real);
    EXPECT_EQ(std::string(now.begin(), now.end()), "new");

    f = (FILE *)RiFileOpen("/dev/null", RI_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RiSysSafeFileIsPending(f), 0);
    EXPECT_GE(fileno(f), 0);
    EXPECT_EQ(RiFileClose(f), 0u);
    // Reading and appending are never saves.
    for (RtNat32 flags : {RI_FILE_READ, RI_FILE_APPEND, RI_FILE_READ | RI_FILE_UPDATE}) {
        f = (FILE *)RiFileOpen(real.c_str(), flags);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(RiSysSafeFileIsPending(f), 0);
        EXPECT_EQ(RiFileClose(f), 0u);
    }
}

} // namespace
