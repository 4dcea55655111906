// Small pieces the benches share: the median of a run's figures, and keyreg copied into a
// folder of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace benchfig {

// The median, -1 for no figures at all (printed as a failed measurement).
inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A copy of keyreg in dir, with an empty port-link folder "ports" beside it, so that its
// settings file (beside the program) is the default one and the build's folder stays as it is.
// The copy's path, or empty (said on standard output as the bench's failure).
inline QString copyKeyregInto(const QTemporaryDir& dir, const char* bench, const char* keyregExe)
{
    const QString program = dir.path() + QStringLiteral("/keyreg");
    if (!dir.isValid() || !QFile::copy(QString::fromLocal8Bit(keyregExe), program)) {
        std::printf("%s: FAILED, cannot copy %s into a folder of its own\n", bench, keyregExe);
        return {};
    }
    QDir().mkpath(dir.path() + QStringLiteral("/ports"));
    return program;
}

}  // namespace benchfig
