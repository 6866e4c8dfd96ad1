// The agent's entry points for native code on .NET, where native code reaches managed
// code only through function pointers to [UnmanagedCallersOnly] methods. Each takes the
// agent as the GCHandle that CreateAgent gave, then the operation's own arguments, and
// returns the error code (0 for success) as plain data; the error's text, when the caller
// gives a slot for it, is a BSTR that the caller releases with FreeText. Nothing thrown
// leaves these methods: an exception that unwound into native frames would end the host.
//
// Every copy of this assembly (one per load context) has its own entry points, which act
// on the agents of that copy; EntryPoints hands out all of a copy's at once.
#if NET
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Runtime.Loader;

namespace Halyard
{
    public static unsafe class NativeEntry
    {
        // The order of EntryPoints' table. Entries are only ever added at the end.
        public const int CreateAgentSlot = 0;
        public const int FreeHandleSlot = 1;
        public const int FreeTextSlot = 2;
        public const int InitSlot = 3;
        public const int CreateInstanceSlot = 4;
        public const int InvokePropertySlot = 5;
        public const int GetSetFieldSlot = 6;
        public const int InvokeMethodSlot = 7;
        public const int ConvertToTrelTypeSlot = 8;
        public const int ConvertToVelkTypeSlot = 9;
        public const int IsDownCastOKSlot = 10;
        public const int GetMarshaledInstanceSlot = 11;
        public const int FreeInstanceSlot = 12;
        public const int FreeArraySlot = 13;
        public const int LiveHandlesSlot = 14;
        public const int LiveArraysSlot = 15;
        public const int CompiledCallsSlot = 16;
        public const int CreateAgentInContextSlot = 17;
        public const int CreateDelegateSlot = 18;
        public const int AddEventHandlerSlot = 19;
        public const int RemoveEventHandlerSlot = 20;
        public const int RevokeCallbacksSlot = 21;
        public const int LiveCallbacksSlot = 22;
        public const int InvokeMethodAtSiteSlot = 23;
        public const int InvokeAtSiteSlot = 24;
        public const int SlotCount = 25;

        // Writes up to `capacity` entry points of this copy into `table`, in the order
        // above, and returns how many there are (SlotCount), so that one call through the
        // run time's host finds them all. A null table only answers the count.
        [UnmanagedCallersOnly]
        public static int EntryPoints(IntPtr* table, int capacity)
        {
            try
            {
                IntPtr[] all =
                {
                    (IntPtr)(delegate* unmanaged<IntPtr*, IntPtr*, int>)&CreateAgent,
                    (IntPtr)(delegate* unmanaged<IntPtr, int>)&FreeHandle,
                    (IntPtr)(delegate* unmanaged<IntPtr, void>)&FreeText,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr*, int>)&Init,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&CreateInstance,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, IntPtr, IntPtr, int, IntPtr*, int>)&InvokeProperty,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, IntPtr, int, IntPtr*, int>)&GetSetField,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&InvokeMethod,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&ConvertToTrelType,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr, IntPtr, IntPtr, int, int, IntPtr*, int>)&ConvertToVelkType,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&IsDownCastOK,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, int, IntPtr, IntPtr*, int>)&GetMarshaledInstance,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr*, int>)&FreeInstance,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr, IntPtr*, int>)&FreeArray,
                    (IntPtr)(delegate* unmanaged<IntPtr, int>)&LiveHandles,
                    (IntPtr)(delegate* unmanaged<IntPtr, int>)&LiveArrays,
                    (IntPtr)(delegate* unmanaged<IntPtr, long>)&CompiledCalls,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr*, int, IntPtr*, IntPtr*, int>)&CreateAgentInContext,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr, IntPtr, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&CreateDelegate,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&AddEventHandler,
                    (IntPtr)(delegate* unmanaged<IntPtr, int, IntPtr*, int>)&RemoveEventHandler,
                    (IntPtr)(delegate* unmanaged<IntPtr, IntPtr*, int>)&RevokeCallbacks,
                    (IntPtr)(delegate* unmanaged<IntPtr, int>)&LiveCallbacks,
                    (IntPtr)(delegate* unmanaged<IntPtr, int*, int, int, IntPtr, IntPtr, int, IntPtr, int, IntPtr, IntPtr, IntPtr, IntPtr*, int>)&InvokeMethodAtSite,
                    (IntPtr)(delegate* unmanaged<IntPtr, CallSiteArguments*, int, IntPtr, IntPtr, IntPtr*, int>)&InvokeAtSite,
                };
                if (table != null)
                    for (int i = 0; i < all.Length && i < capacity; i++) table[i] = all[i];
                return all.Length;
            }
            catch (Exception)
            {
                return 0;
            }
        }

        // A new agent of this copy's context, held by a normal GCHandle written to *pAgent
        // (0 on failure); the caller gives it back once with FreeHandle.
        [UnmanagedCallersOnly]
        public static int CreateAgent(IntPtr* pAgent, IntPtr* pText)
        {
            try
            {
                if (pAgent == null) return Report(new TrelError(ErrorCode.BadArgument, "pAgent is required"), pText);
                *pAgent = IntPtr.Zero;
                DomainAgent agent = new DomainAgent();
                *pAgent = GCHandle.ToIntPtr(GCHandle.Alloc(agent));
                return Report(null, pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        // A new agent in the load context behind `context` (a GCHandle of an
        // AssemblyLoadContext; 0 for this copy's own): this assembly's file is loaded there
        // unless it is already, the entry points of that copy are written to `table` as
        // EntryPoints writes them, and that copy's CreateAgent makes the agent, whose
        // handle goes to *pAgent. The agent is then reached through that table only.
        [UnmanagedCallersOnly]
        public static int CreateAgentInContext(IntPtr context, IntPtr* table, int capacity, IntPtr* pAgent,
                                               IntPtr* pText)
        {
            try
            {
                if (pAgent == null) return Report(new TrelError(ErrorCode.BadArgument, "pAgent is required"), pText);
                *pAgent = IntPtr.Zero;
                if (table == null || capacity < SlotCount)
                    return Report(new TrelError(ErrorCode.BadArgument,
                                                "the table must hold " + SlotCount + " entry points"), pText);
                AssemblyLoadContext target = Home.Context;
                if (context != IntPtr.Zero)
                {
                    target = GCHandle.FromIntPtr(context).Target as AssemblyLoadContext;
                    if (target == null)
                        return Report(new TrelError(ErrorCode.BadArgument, "the handle given is no load context"),
                                      pText);
                }
                Assembly copy = CopyIn(target);
                MethodInfo entryPoints = copy.GetType("Halyard.NativeEntry", true).GetMethod("EntryPoints");
                delegate* unmanaged<IntPtr*, int, int> fill =
                    (delegate* unmanaged<IntPtr*, int, int>)entryPoints.MethodHandle.GetFunctionPointer();
                if (fill(table, capacity) < SlotCount)
                    return Report(new TrelError(ErrorCode.Unexpected,
                                                "the agent in context '" + target.Name + "' has too few entry points"),
                                  pText);
                return ((delegate* unmanaged<IntPtr*, IntPtr*, int>)table[CreateAgentSlot])(pAgent, pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        // This assembly as the context has it: loaded from this copy's file the first time.
        private static Assembly CopyIn(AssemblyLoadContext context)
        {
            Assembly self = typeof(NativeEntry).Assembly;
            if (AssemblyLoadContext.GetLoadContext(self) == context) return self;
            string name = self.GetName().Name;
            foreach (Assembly a in context.Assemblies)
                if (string.Equals(a.GetName().Name, name, StringComparison.Ordinal)) return a;
            return context.LoadFromAssemblyPath(self.Location);
        }

        // Releases a handle CreateAgent gave; 0 is nothing to release. The agent's objects
        // go with it once nothing else holds them.
        [UnmanagedCallersOnly]
        public static int FreeHandle(IntPtr agent)
        {
            try
            {
                if (agent != IntPtr.Zero) GCHandle.FromIntPtr(agent).Free();
                return 0;
            }
            catch (Exception e)
            {
                return Code(e);
            }
        }

        // Releases an error text an entry point wrote; null is nothing to release.
        [UnmanagedCallersOnly]
        public static void FreeText(IntPtr text)
        {
            try
            {
                if (text != IntPtr.Zero) Marshal.FreeBSTR(text);
            }
            catch (Exception)
            {
            }
        }

        [UnmanagedCallersOnly]
        public static int Init(IntPtr agent, int domainId, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).Init(domainId), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int CreateInstance(IntPtr agent, IntPtr asmName, IntPtr className, int numParams,
                                         IntPtr paramDataArray, IntPtr outParamArray, IntPtr pInstance, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).CreateInstance(asmName, className, numParams, paramDataArray, outParamArray,
                                                          pInstance), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int InvokeProperty(IntPtr agent, int invokeType, IntPtr asmName, IntPtr className,
                                         int objectInt32, IntPtr szProp, IntPtr pParam, IntPtr szPropType, int getProp,
                                         IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).InvokeProperty(invokeType, asmName, className, objectInt32, szProp, pParam,
                                                          szPropType, getProp), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int GetSetField(IntPtr agent, int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                      IntPtr szField, IntPtr pParam, int getField, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).GetSetField(invokeType, asmName, className, objectInt32, szField, pParam,
                                                       getField), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int InvokeMethod(IntPtr agent, int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                       IntPtr szMethName, int numParams, IntPtr paramTypes, IntPtr paramDataArray,
                                       IntPtr outParamArray, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).InvokeMethod(invokeType, asmName, className, objectInt32, szMethName,
                                                        numParams, paramTypes, paramDataArray, outParamArray), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        // InvokeMethod for a caller that recognises the texts of its calls itself
        // (DomainAgent.InvokeMethodAtSite).
        [UnmanagedCallersOnly]
        public static int InvokeMethodAtSite(IntPtr agent, int* site, int thread, int invokeType, IntPtr asmName,
                                             IntPtr className, int objectInt32, IntPtr szMethName, int numParams,
                                             IntPtr paramTypes, IntPtr paramDataArray, IntPtr outParamArray,
                                             IntPtr* pText)
        {
            try
            {
                TrelError error = Agent(agent).InvokeMethodAtSite(site, thread, invokeType, asmName, className,
                                                                  objectInt32, szMethName, numParams, paramTypes,
                                                                  paramDataArray, outParamArray);
                return Report(error, pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        // InvokeMethodAtSite's arguments but the call's own values, as the caller keeps them
        // for the site (halyard_native_entry.h, HalyardCallSite).
        [StructLayout(LayoutKind.Sequential)]
        public struct CallSiteArguments
        {
            public int Site;
            public int Thread;
            public int InvokeType;
            public int NumParams;
            public IntPtr AsmName;
            public IntPtr ClassName;
            public IntPtr Name;
            public IntPtr ParamTypes;
        }

        // InvokeMethodAtSite with the site's part of its arguments in `call`. A static call
        // at a numbered site whose last compiled call fits the kinds of its arguments is
        // made here; every other call goes as through InvokeMethodAtSite.
        [UnmanagedCallersOnly]
        public static int InvokeAtSite(IntPtr agent, CallSiteArguments* call, int objectInt32, IntPtr paramDataArray,
                                       IntPtr outParamArray, IntPtr* pText)
        {
            try
            {
                DomainAgent a = Agent(agent);
                if (call == null) return Report(new TrelError(ErrorCode.BadArgument, "no call site given"), pText);
                int number = call->Site;
                Invoker compiled = number > 0 ? a.LastStaticInvoker(number, paramDataArray, call->NumParams) : null;
                if (compiled != null)
                {
                    TrelError thrown = null;
                    bool made;
                    try
                    {
                        made = compiled(null, paramDataArray, outParamArray);
                    }
                    catch (Exception e)
                    {
                        // The method's own failure: it ran, and is reported as such.
                        made = true;
                        thrown = TrelError.TrelErrorFromException(e);
                    }
                    if (made)
                    {
                        a.CountCompiled(call->Thread);
                        return Report(thrown, pText);
                    }
                    // An argument did not convert: nothing ran, the longer way decides.
                }
                TrelError error = a.InvokeMethodAtSite(&call->Site, call->Thread, call->InvokeType, call->AsmName,
                                                       call->ClassName, objectInt32, call->Name, call->NumParams,
                                                       call->ParamTypes, paramDataArray, outParamArray);
                return Report(error, pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int ConvertToTrelType(IntPtr agent, IntPtr pVelkData, IntPtr pTD, IntPtr trelTypeName,
                                            IntPtr pTrelData, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).ConvertToTrelType(pVelkData, pTD, trelTypeName, pTrelData), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int ConvertToVelkType(IntPtr agent, IntPtr pTrelDataObject, IntPtr pVelkData, IntPtr pTD,
                                            int bFreeData, int createCleanUpProc, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).ConvertToVelkType(pTrelDataObject, pVelkData, pTD, bFreeData,
                                                             createCleanUpProc), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int IsDownCastOK(IntPtr agent, int objectInt32, IntPtr szAsmName, IntPtr szTypeName, IntPtr isOK,
                                       IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).IsDownCastOK(objectInt32, szAsmName, szTypeName, isOK), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int GetMarshaledInstance(IntPtr agent, int appDomainId, int instance, IntPtr pMarshaledInstance,
                                               IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).GetMarshaledInstance(appDomainId, instance, pMarshaledInstance), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int FreeInstance(IntPtr agent, int instance, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).FreeInstance(instance), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int FreeArray(IntPtr agent, IntPtr array, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).FreeArray(array), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        // The diagnostics counts; -1 for a handle that is no agent.
        [UnmanagedCallersOnly]
        public static int LiveHandles(IntPtr agent)
        {
            try
            {
                return Agent(agent).LiveHandles();
            }
            catch (Exception)
            {
                return -1;
            }
        }

        [UnmanagedCallersOnly]
        public static int LiveArrays(IntPtr agent)
        {
            try
            {
                return Agent(agent).LiveArrays();
            }
            catch (Exception)
            {
                return -1;
            }
        }

        [UnmanagedCallersOnly]
        public static long CompiledCalls(IntPtr agent)
        {
            try
            {
                return Agent(agent).CompiledCalls();
            }
            catch (Exception)
            {
                return -1;
            }
        }

        [UnmanagedCallersOnly]
        public static int CreateDelegate(IntPtr agent, IntPtr asmName, IntPtr delegateType, IntPtr fn, IntPtr context,
                                         IntPtr pInstance, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).CreateDelegate(asmName, delegateType, fn, context, pInstance), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int AddEventHandler(IntPtr agent, int invokeType, IntPtr asmName, IntPtr className,
                                          int objectInt32, IntPtr eventName, IntPtr fn, IntPtr context, IntPtr pCookie,
                                          IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).AddEventHandler(invokeType, asmName, className, objectInt32, eventName, fn,
                                                           context, pCookie), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int RemoveEventHandler(IntPtr agent, int cookie, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).RemoveEventHandler(cookie), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int RevokeCallbacks(IntPtr agent, IntPtr* pText)
        {
            try
            {
                return Report(Agent(agent).RevokeCallbacks(), pText);
            }
            catch (Exception e)
            {
                return Report(TrelError.TrelErrorFromException(e), pText);
            }
        }

        [UnmanagedCallersOnly]
        public static int LiveCallbacks(IntPtr agent)
        {
            try
            {
                return Agent(agent).LiveCallbacks();
            }
            catch (Exception)
            {
                return -1;
            }
        }

        // The agent behind a handle of CreateAgent. A handle that was never one cannot be
        // told from a live one here: only 0 and other objects' handles are refused.
        // Inline in every entry: the agent's own class, the rule, is told by a comparison
        // (the cast's general test walks the class's bases); the rest is AgentOtherwise's.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static DomainAgent Agent(IntPtr handle)
        {
            if (handle != IntPtr.Zero)
            {
                object target = GCHandle.FromIntPtr(handle).Target;
                if (target != null && target.GetType() == typeof(DomainAgent)) return Unsafe.As<DomainAgent>(target);
            }
            return AgentOtherwise(handle);
        }

        private static DomainAgent AgentOtherwise(IntPtr handle)
        {
            if (handle == IntPtr.Zero) throw new AgentException(ErrorCode.BadArgument, "no agent given (handle 0)");
            object target = GCHandle.FromIntPtr(handle).Target;
            DomainAgent agent = target as DomainAgent;
            if (agent == null) throw new AgentException(ErrorCode.BadArgument, "the handle given is no agent of this context");
            return agent;
        }

        // The error's code; its text, as a new BSTR, into the slot when there is one (a
        // null there on success). A text that cannot be made is left out, the code stays.
        // Success, the rule, is answered inline in every entry; a failure out of line.
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        private static int Report(TrelError error, IntPtr* pText)
        {
            if (pText != null) *pText = IntPtr.Zero;
            return error == null ? 0 : ReportFailure(error, pText);
        }

        private static int ReportFailure(TrelError error, IntPtr* pText)
        {
            int code = ErrorCodeOf(error);
            if (pText != null)
            {
                try
                {
                    string text = error.GetErrorString();
                    if (text != null) *pText = Marshal.StringToBSTR(text);
                }
                catch (Exception)
                {
                }
            }
            return code;
        }

        private static int ErrorCodeOf(TrelError error)
        {
            try
            {
                return error.GetErrorCode();
            }
            catch (Exception)
            {
                return ErrorCode.Unexpected;
            }
        }

        private static int Code(Exception e)
        {
            TrelError error = TrelError.TrelErrorFromException(e);
            return error == null ? 0 : ErrorCodeOf(error);
        }
    }
}
#endif
