#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>

namespace lumra::bench {

// The process's resident memory now, in megabytes: VmRSS, or another field of /proc/self/status
// ("RssAnon": heap and other private memory; "RssFile": mapped files).
inline double residentMegabytes(const QByteArray& field = "VmRSS")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// CPU time the calling thread has used, user and system, in milliseconds.
inline double threadCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace lumra::bench
