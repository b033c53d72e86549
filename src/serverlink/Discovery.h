#pragma once

#include "SharedTypes.h"

#include <QString>
#include <QStringList>

// Finding face terminals through the access-control server's drivers.
namespace serverlink {

inline constexpr char kReaderDriverType[] =
    "Marovex.Vorlane.Driver.Acs.ReaderDriver, Vorlane.Driver.Acs, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
inline constexpr char kFaceDriverType[] =
    "Vorlane.Driver.Face.FaceRecognitionDriver, Vorlane.Driver.Face, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";
inline constexpr char kAcsDriverMark[] = "Driver.Acs";
inline constexpr char kFaceAddressProperty[] = "VorlaneFaceIpAddress";
inline constexpr char kBiometricsProperty[] = "EnbleBiometrics";
inline constexpr char kBiometricsOn[] = "True";
inline constexpr char kNameProperty[] = "Name";
inline constexpr char kNeverTakenAddress[] = "127.0.0.1";

struct DiscoveryOptions {
    int connectTimeoutMs = 15000;
    int receiveTimeoutMs = 20000;
    QString* error = nullptr;  // receives the reason of a false result, for diagnostics
};

// Asks the server at ServIP for its first net's device server's drivers and collects the
// face terminals among them. ListIp gets a new list of the addresses in the order found
// (untouched when ServIP or login is empty); on success DriverInfoList holds one entry per
// address with ip and contrname (the access point's name). False on any failure.
bool GetIpFromServerVl(const QString& ServIP, const QString& login, const QString& pass, QStringList& ListIp,
                       TDriverInfoList& DriverInfoList, const DiscoveryOptions& options = {});

}  // namespace serverlink
