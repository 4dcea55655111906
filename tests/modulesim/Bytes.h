#pragma once
// Conversions between the simulator's byte vectors and Qt's byte arrays, for the tests'
// comparisons.

#include <QByteArray>
#include <string>

#include "Framing.h"

inline QByteArray toQ(const modulesim::Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

inline QByteArray toQ(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

inline modulesim::Bytes toBytes(const QByteArray& q)
{
    return modulesim::Bytes(q.begin(), q.end());
}
