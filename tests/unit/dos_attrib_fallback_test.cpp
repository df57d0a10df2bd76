// Stored DOS attributes where getxattrat is missing: a child process puts a seccomp
// filter in front of that one call, answering each error by which a kernel or a filter
// says the call is not there, and the attributes must still be read by the other path.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/api/dos.h"
#include "tests/support/temp_drive.h"

namespace ombrel::dos {
namespace {

#if defined(__x86_64__)
constexpr uint32_t kNativeAudit = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeAudit = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kNativeAudit = 0;
#endif
constexpr uint32_t kGetxattrat = 464;  // the same on every architecture

// Makes getxattrat fail with `error` in this process from now on; false when the filter
// cannot be set (qemu-user runs no seccomp filter of its guest).
bool RefuseGetxattrat(int error) {
    if (kNativeAudit == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeAudit, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kGetxattrat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

constexpr int kFilterRefused = 77;

// The exit status of `check` run in a child behind the filter; kFilterRefused when the
// filter could not be set.
template <class Check>
int InChildWithoutGetxattrat(int error, Check check) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!RefuseGetxattrat(error)) ::_exit(kFilterRefused);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct MissingCall {
    int error;
    const char* name;
};

void PrintTo(const MissingCall& call, std::ostream* out) {
    *out << call.name;
}

class AttribWithoutGetxattrat : public ::testing::TestWithParam<MissingCall> {};

// Each name a search gives, with its attribute bits, sorted: "HIDDEN.TXT 0x22".
std::vector<std::string> Search(uint16_t attributes) {
    std::vector<std::string> found;
    FindRecord record{};
    for (int16_t result = FindFirst("C:\\*.TXT", attributes, &record); result == 0;
         result = FindNext(&record)) {
        char bits[8];
        std::snprintf(bits, sizeof bits, " 0x%x", record.attributes);
        found.push_back(record.name + std::string(bits));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A hidden file stays out of a plain search and comes with _A_HIDDEN, a read-only one
// shows its bit, twice (the second time after the first has learnt the call is
// missing). The child's exit status: 0, or the round that went wrong.
TEST_P(AttribWithoutGetxattrat, StoredAttributesAreStillRead) {
    test::TempDrive c('C');
    c.WriteFile("plain.txt", "p");
    c.WriteFile("hidden.txt", "h");
    c.SetDosAttrib("hidden.txt", "0x22");
    c.WriteFile("ro.txt", "r");
    c.SetDosAttrib("ro.txt", "0x1");
    const std::vector<std::string> plain = {"PLAIN.TXT 0x20", "RO.TXT 0x21"};
    const std::vector<std::string> all = {"HIDDEN.TXT 0x22", "PLAIN.TXT 0x20", "RO.TXT 0x21"};
    ASSERT_EQ(Search(0), plain) << "with getxattrat there";
    const int status = InChildWithoutGetxattrat(GetParam().error, [&] {
        for (int round = 1; round <= 2; ++round) {
            if (Search(0) != plain || Search(_A_HIDDEN) != all) return round;
        }
        return 0;
    });
    if (status == kFilterRefused) GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(status, 0) << "with getxattrat answering " << GetParam().name << ", round " << status
                         << " found other names or attributes than " << all[0] << ", " << all[1]
                         << ", " << all[2] << " (" << plain[0] << ", " << plain[1]
                         << " without _A_HIDDEN)";
}

INSTANTIATE_TEST_SUITE_P(EveryMissingAnswer, AttribWithoutGetxattrat,
                         ::testing::Values(MissingCall{ENOSYS, "ENOSYS"},
                                           MissingCall{EPERM, "EPERM"},
                                           MissingCall{EINVAL, "EINVAL"},
                                           MissingCall{EOPNOTSUPP, "EOPNOTSUPP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrel::dos
