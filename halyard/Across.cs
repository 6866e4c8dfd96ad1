// Calls from the library's domain to an agent in another domain. The run time carries a
// compiled call through a proxy on a fast path that takes integers but not IntPtr (an
// IntPtr argument sends the whole call through its general path, about twice as long),
// and a reflective call, the only kind native code can make, always takes the general
// path (about four times as long). So the library calls an agent in another domain
// through a relay here, in its own domain: a compiled call of the operation's twin,
// which takes every address as a long and hands the call to the operation itself.
//
// (The fast path also needs this assembly to be the same file in both domains, not a
// shadow copy: the library names the panel's own directories as the ones to copy.)
//
// On .NET there is nothing to cross: every agent is called directly (NativeEntry.cs).
#if !NET
using System;
using System.Threading;

namespace Halyard
{
    public partial class DomainAgent
    {
        private static long relayed;

        // Calls relayed from this domain (for tests and diagnostics).
        public static long RelayedCalls()
        {
            return Interlocked.Read(ref relayed);
        }

        // The relays, called in the library's domain with a proxy to an agent elsewhere.

        public static TrelError RelayInit(DomainAgent agent, int domainId)
        {
            Interlocked.Increment(ref relayed);
            return agent.Init(domainId);
        }

        public static TrelError RelayCreateInstance(DomainAgent agent, IntPtr asmName, IntPtr className, int numParams,
                                                    IntPtr paramDataArray, IntPtr outParamArray, IntPtr pInstance)
        {
            Interlocked.Increment(ref relayed);
            return agent.CreateInstanceAcross((long)asmName, (long)className, numParams, (long)paramDataArray,
                                              (long)outParamArray, (long)pInstance);
        }

        public static TrelError RelayInvokeProperty(DomainAgent agent, int invokeType, IntPtr asmName,
                                                    IntPtr className, int objectInt32, IntPtr szProp, IntPtr pParam,
                                                    IntPtr szPropType, int getProp)
        {
            Interlocked.Increment(ref relayed);
            return agent.InvokePropertyAcross(invokeType, (long)asmName, (long)className, objectInt32, (long)szProp,
                                              (long)pParam, (long)szPropType, getProp);
        }

        public static TrelError RelayGetSetField(DomainAgent agent, int invokeType, IntPtr asmName, IntPtr className,
                                                 int objectInt32, IntPtr szField, IntPtr pParam, int getField)
        {
            Interlocked.Increment(ref relayed);
            return agent.GetSetFieldAcross(invokeType, (long)asmName, (long)className, objectInt32, (long)szField,
                                           (long)pParam, getField);
        }

        public static TrelError RelayInvokeMethod(DomainAgent agent, int invokeType, IntPtr asmName, IntPtr className,
                                                  int objectInt32, IntPtr szMethName, int numParams, IntPtr paramTypes,
                                                  IntPtr paramDataArray, IntPtr outParamArray)
        {
            Interlocked.Increment(ref relayed);
            return agent.InvokeMethodAcross(invokeType, (long)asmName, (long)className, objectInt32, (long)szMethName,
                                            numParams, (long)paramTypes, (long)paramDataArray, (long)outParamArray);
        }

        public static TrelError RelayConvertToTrelType(DomainAgent agent, IntPtr pVelkData, IntPtr pTD,
                                                       IntPtr trelTypeName, IntPtr pTrelData)
        {
            Interlocked.Increment(ref relayed);
            return agent.ConvertToTrelTypeAcross((long)pVelkData, (long)pTD, (long)trelTypeName, (long)pTrelData);
        }

        public static TrelError RelayConvertToVelkType(DomainAgent agent, IntPtr pTrelDataObject, IntPtr pVelkData,
                                                       IntPtr pTD, int bFreeData, int createCleanUpProc)
        {
            Interlocked.Increment(ref relayed);
            return agent.ConvertToVelkTypeAcross((long)pTrelDataObject, (long)pVelkData, (long)pTD, bFreeData,
                                                 createCleanUpProc);
        }

        public static TrelError RelayIsDownCastOK(DomainAgent agent, int objectInt32, IntPtr szAsmName,
                                                  IntPtr szTypeName, IntPtr isOK)
        {
            Interlocked.Increment(ref relayed);
            return agent.IsDownCastOKAcross(objectInt32, (long)szAsmName, (long)szTypeName, (long)isOK);
        }

        public static TrelError RelayGetMarshaledInstance(DomainAgent agent, int appDomainId, int instance,
                                                          IntPtr pMarshaledInstance)
        {
            Interlocked.Increment(ref relayed);
            return agent.GetMarshaledInstanceAcross(appDomainId, instance, (long)pMarshaledInstance);
        }

        public static TrelError RelayFreeInstance(DomainAgent agent, int instance)
        {
            Interlocked.Increment(ref relayed);
            return agent.FreeInstance(instance);
        }

        public static TrelError RelayFreeArray(DomainAgent agent, IntPtr array)
        {
            Interlocked.Increment(ref relayed);
            return agent.FreeArrayAcross((long)array);
        }

        // The twins, which arrive in the agent's domain.

        public TrelError CreateInstanceAcross(long asmName, long className, int numParams, long paramDataArray,
                                              long outParamArray, long pInstance)
        {
            return CreateInstance(new IntPtr(asmName), new IntPtr(className), numParams, new IntPtr(paramDataArray),
                                  new IntPtr(outParamArray), new IntPtr(pInstance));
        }

        public TrelError InvokePropertyAcross(int invokeType, long asmName, long className, int objectInt32,
                                              long szProp, long pParam, long szPropType, int getProp)
        {
            return InvokeProperty(invokeType, new IntPtr(asmName), new IntPtr(className), objectInt32,
                                  new IntPtr(szProp), new IntPtr(pParam), new IntPtr(szPropType), getProp);
        }

        public TrelError GetSetFieldAcross(int invokeType, long asmName, long className, int objectInt32, long szField,
                                           long pParam, int getField)
        {
            return GetSetField(invokeType, new IntPtr(asmName), new IntPtr(className), objectInt32,
                               new IntPtr(szField), new IntPtr(pParam), getField);
        }

        public TrelError InvokeMethodAcross(int invokeType, long asmName, long className, int objectInt32,
                                            long szMethName, int numParams, long paramTypes, long paramDataArray,
                                            long outParamArray)
        {
            return InvokeMethod(invokeType, new IntPtr(asmName), new IntPtr(className), objectInt32,
                                new IntPtr(szMethName), numParams, new IntPtr(paramTypes), new IntPtr(paramDataArray),
                                new IntPtr(outParamArray));
        }

        public TrelError ConvertToTrelTypeAcross(long pVelkData, long pTD, long trelTypeName, long pTrelData)
        {
            return ConvertToTrelType(new IntPtr(pVelkData), new IntPtr(pTD), new IntPtr(trelTypeName),
                                     new IntPtr(pTrelData));
        }

        public TrelError ConvertToVelkTypeAcross(long pTrelDataObject, long pVelkData, long pTD, int bFreeData,
                                                 int createCleanUpProc)
        {
            return ConvertToVelkType(new IntPtr(pTrelDataObject), new IntPtr(pVelkData), new IntPtr(pTD), bFreeData,
                                     createCleanUpProc);
        }

        public TrelError IsDownCastOKAcross(int objectInt32, long szAsmName, long szTypeName, long isOK)
        {
            return IsDownCastOK(objectInt32, new IntPtr(szAsmName), new IntPtr(szTypeName), new IntPtr(isOK));
        }

        public TrelError GetMarshaledInstanceAcross(int appDomainId, int instance, long pMarshaledInstance)
        {
            return GetMarshaledInstance(appDomainId, instance, new IntPtr(pMarshaledInstance));
        }

        public TrelError FreeArrayAcross(long array)
        {
            return FreeArray(new IntPtr(array));
        }
    }
}
#endif
