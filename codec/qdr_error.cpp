// Error texts and the per-thread detail.
#include "codec/qdr_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qdr_internal {

void SetDetail(int line, const char* fmt, ...) {
    char* buf = DetailBuffer();
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, QDR_ERROR_DETAIL_SIZE, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        return;
    }
    size_t used = strlen(buf);
    if (line > 0 && used < QDR_ERROR_DETAIL_SIZE - 1) {
        snprintf(buf + used, QDR_ERROR_DETAIL_SIZE - used, "; %s:%d", "lib_src\\qdr\\qdr_net",
                 line);
    }
}

}  // namespace qdr_internal

namespace {

constexpr int kFirst = 0x400;
constexpr int kLast = 0x480;

// Codes of facilities this library does not contain (loading metadata from
// XML or files, database and JSON functions) share one text.
constexpr const char* kOtherFacility =
    "此错误码属于本程序未包含的功能（从XML或文件加载元数据、数据库或JSON操作）";

const char* TableText(int n) {
    switch (n) {
        case 0x401:
            return "剪裁版本错误，其取值应大于元数据基准版本,并且小于元数据的当前版本\n"
                   "如果元数据有版本指示器，则剪裁版本必须不小于版本指示器允许的最小版本";
        case 0x402:
            return "网络编码信息缓冲区剩余空间不够";
        case 0x403:
            return "此元素的refer属性值不正确，其值不能为负数且必须比count属性值小";
        case 0x404:
            return "元数据描述复合数据类型嵌套层次超过32层";
        case 0x406:
            return "string类型的元素其字符串长度超过了预定最大长度";
        case 0x407:
            return "本地存储缓冲区剩余空间不够";
        case 0x459:
            return "生成元数据库文件的qdr工具的核心数据构建版本和qdr库的核心数据构构建版本不一致";
        case 0x468:
            return "参数无效，请检查每个参数是否满足接口的前置条件约束";
        case 0x470:
            return "网络数据包中的版本指示器值不正确，其取值应大于元数据基准版本,"
                   "并且小于元数据的当前版本\n"
                   "如果元数据有版本指示器，则版本指示器的值必须不小于版本指示器允许的最小版本";
        case 0x479:
            return "sizeinfo引用的字段对应的内存空间太小，设置size值时溢出";
        default:
            return kOtherFacility;
    }
}

}  // namespace

const char* qdr_error_string(int code) {
    if (code >= 0) {
        return "没有错误";
    }
    int n = QDR_ERROR_CODE(code);
    if (n >= kFirst && n <= kLast) {
        return TableText(n);
    }
    return "未知错误";
}

const char* qdr_get_error_detail() {
    return qdr_internal::DetailBuffer();
}
