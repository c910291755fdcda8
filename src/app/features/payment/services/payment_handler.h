#pragma once

#include <QString>

#include <stdexcept>

namespace vemora {

// A payment channel.
class PaymentHandler {
public:
    virtual ~PaymentHandler() = default;
};

// What a channel gives for a completed payment.
struct PaymentCredential {
    virtual ~PaymentCredential() = default;
};

// The WeChat Pay channel: present as a type only; nothing calls it.
class WechatPayHandler : public PaymentHandler {
};

// A purchase failure with a text for the user; its text form is
// "Exception: " followed by that text.
class PaymentException : public std::runtime_error {
public:
    explicit PaymentException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};

// The user cancelled in the store.
class PaymentCancelledException : public std::runtime_error {
public:
    PaymentCancelledException() : std::runtime_error("已取消支付") {}
    QString toString() const { return QStringLiteral("已取消支付"); }
};

// A time limit of the purchase passed (the product lookup or the store's answer).
class PaymentTimeoutException : public std::runtime_error {
public:
    explicit PaymentTimeoutException(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace vemora
