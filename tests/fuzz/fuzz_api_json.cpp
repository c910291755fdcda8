// The backend's JSON answers as the services read them: the body decoded the
// way every answer is, its value handed to the reader of one answer kind.
//
// Input: byte 0 picks the reader, the rest is the body. A reader may refuse a
// value of the wrong type (JsonFormatError, turned into an error for the user
// by the request wrapper); anything else it throws, any crash or undefined
// behaviour is a fault.
#include "features/auth/models/auth_responses.h"
#include "features/auth/models/token_pair.h"
#include "features/device/models/device_binding_response.h"
#include "features/dubbing/models/bgm_models.h"
#include "features/dubbing/models/export_models.h"
#include "features/dubbing/models/tts_models.h"
#include "features/home/models/banner_models.h"
#include "features/payment/models/dubbing_package_config.h"
#include "features/payment/models/order_models.h"
#include "features/payment/models/order_record.h"
#include "features/profile/models/dubbing_consumption.h"
#include "features/profile/models/user_dubbing_package.h"
#include "features/profile/models/user_profile.h"
#include "features/profile/models/work_list_response.h"
#include "features/speaker/models/speaker.h"
#include "features/speaker/models/speaker_list_response.h"
#include "features/template/models/template_models.h"
#include "shared/core/api_error.h"
#include "shared/core/answer_json.h"
#include "shared/core/http_transport.h"
#include "shared/models/app_setting.h"
#include "shared/models/popup_info.h"
#include "shared/models/upgrade_info.h"

#include <QJsonArray>

#include <cstdint>
#include <functional>

using namespace vemora;

namespace {

using Reader = std::function<void(const QJsonValue& data, const QByteArray& body)>;

template<typename T>
Reader object()
{
    return [](const QJsonValue& data, const QByteArray&) { T::fromJson(data.toObject()); };
}

// An answer read and then shown: `show` runs the texts the pages put on screen.
template<typename T, typename Show>
Reader shown(Show show)
{
    return [show](const QJsonValue& data, const QByteArray&) { show(T::fromJson(data.toObject())); };
}

// A list answer read item by item, as the services read category lists.
template<typename T>
Reader list()
{
    return [](const QJsonValue& data, const QByteArray&) {
        for (const QJsonValue& item : data.toArray())
            T::fromJson(item.toObject());
    };
}

const std::vector<Reader>& readers()
{
    static const std::vector<Reader> all = {
        [](const QJsonValue& data, const QByteArray&) {
            // An error answer: {"error": {...}}.
            const QJsonValue inner = data.toObject().value(QStringLiteral("error"));
            if (inner.isObject())
                ApiError::fromJson(inner.toObject()).toString();
        },
        shown<WorkListResponse>([](const WorkListResponse& page) {
            for (const Work& work : page.data) {
                work.name();
                work.audioUrl();
                work.textPreview();
                work.displayTime();
            }
        }),
        shown<TemplateListResponse>([](const TemplateListResponse& page) {
            for (const Template& t : page.data) {
                t.name();
                t.audioUrl();
                t.toString();
            }
        }),
        list<TemplateCategory>(),
        object<FeaturedBgmListResponse>(),
        object<UserBgmListResponse>(),
        list<BgmCategory>(),
        object<UserBgm>(),
        [](const QJsonValue& data, const QByteArray& body) { UploadSignResponse::fromJson(data.toObject(), body); },
        object<SpeakerListResponse>(),
        list<SpeakerCategory>(),
        object<TtsResponse>(),
        object<BgmParseResponse>(),
        object<ExportProgressEvent>(),
        object<ExportDoneEvent>(),
        shown<UserProfile>([](const UserProfile& profile) {
            profile.displayName();
            profile.toString();
        }),
        list<Identity>(),
        shown<UserDubbingPackageListResponse>([](const UserDubbingPackageListResponse& page) {
            for (const UserDubbingPackage& p : page.data) {
                p.displayName();
                p.expireAtFormatted();
            }
        }),
        shown<DubbingConsumptionListResponse>([](const DubbingConsumptionListResponse& page) {
            for (const DubbingConsumption& c : page.data)
                c.createdAtFormatted();
        }),
        object<CreateOrderResponse>(),
        list<OrderStatusResponse>(),
        [](const QJsonValue& data, const QByteArray&) {
            for (const QJsonValue& item : data.toArray()) {
                const DubbingPackageConfig config = DubbingPackageConfig::fromJson(item.toObject());
                config.iapPriceYuan();
                config.iapUnitPrice();
                config.validDurationFormatted();
                config.toString();
            }
        },
        shown<OrderListResponse>([](const OrderListResponse& page) {
            for (const OrderRecord& order : page.data) {
                order.productName();
                order.displayName();
            }
        }),
        list<HomeBanner>(),
        list<PopupInfo>(),
        object<UpgradeInfo>(),
        object<AppSetting>(),
        object<DeviceBindingResponse>(),
        list<DeviceBindingResponse>(),
        object<AuthResponse>(),
        object<TokenPair>(),
        object<SendCodeResponse>(),
        object<BindPhoneResponse>(),
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto& all = readers();
    const Reader& reader = all[data[0] % all.size()];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        reader(decodeJson(body), body);
    } catch (const JsonFormatError&) {
    }
    return 0;
}
