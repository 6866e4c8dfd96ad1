#include "capstan.h"

namespace capstan::exports::api {

int32_t TrelInvokeMethod(int32_t invokeType, const unsigned char* asmName, const unsigned char* className,
                         int32_t objectInt32, const char* szMethName, int32_t numParams, const char** paramTypes,
                         int32_t* paramDataArray, int32_t* outParamArray, VelkStrHandle* errStrOut);

// The record's fields handed on as they are: the call itself catches at its boundary.
int32_t TrelInvokeMethodCall(const TrelMethodCall* call) {
    if (!call) return -1;
    return api::TrelInvokeMethod(call->invokeType, call->asmName, call->className, call->objectInt32, call->szMethName,
                                 call->numParams, call->paramTypes, call->paramDataArray, call->outParamArray,
                                 call->errStrOut);
}

}  // namespace capstan::exports::api
