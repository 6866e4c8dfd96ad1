// The domain agent: every object operation the host asks for, done inside the
// application domain the agent lives in. Each operation takes integers and addresses,
// reads and writes the host's memory through them, and returns null or a TrelError;
// no exception ever leaves one.
using System;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Threading;

namespace Halyard
{
    public partial class DomainAgent : MarshalByRefObject
    {
        private const int Instance = 0;
        private const int Static = 1;

        private readonly ObjectTable table = new ObjectTable();
        private readonly Types types = new Types();
        private readonly Members members = new Members();
        private readonly CallSites sites = new CallSites();
        // Calls made through a compiled invoker, each thread counting in a cell of its own
        // (a count shared by all would cost every call an atomic step); threads beyond the
        // cells share the first, atomically.
        private const int CountCells = 64;
        private const int CellStride = 8;  // a cache line a cell
        private readonly long[] compiledCalls = new long[(CountCells + 1) * CellStride];
        [ThreadStatic] private static int t_countCell;  // the thread's cell; 0 before its first count
        private static int countCellsGiven;
        // The same, for callers that number their threads themselves and say the number
        // with each call (no thread-local look-up here then).
        private readonly long[] compiledByCaller = new long[(CountCells + 1) * CellStride];
        private readonly object initGate = new object();
        private int domainId;
        private bool registered;
        private bool watchingUnload;

        public DomainAgent()
        {
            // The agent of the default domain is never given Init; it answers for domain
            // id 0. The first one made there keeps that place.
            try
            {
                if (Home.IsDefault) AgentDirectory.RegisterIfAbsent(0, this);
            }
            catch (Exception)
            {
                // Only marshalling to this agent depends on the entry; the rest works.
            }
        }

#if !NET
        // The host may hold this agent for as long as it likes: its lease never ends.
        public override object InitializeLifetimeService()
        {
            return null;
        }
#endif

        // Live object handles (for tests and diagnostics).
        public int LiveHandles()
        {
            return table.Count;
        }

        public TrelError Init(int domainId)
        {
            try
            {
                if (domainId == 0 && !Home.IsDefault)
                    throw new AgentException(ErrorCode.BadArgument, "domain id 0 stands for the default domain");
                lock (initGate)
                {
                    if (registered && this.domainId != domainId) AgentDirectory.Unregister(this.domainId, this);
                    AgentDirectory.Register(domainId, this);
                    this.domainId = domainId;
                    registered = true;
                    if (!watchingUnload && !Home.IsDefault)
                    {
#if NET
                        Home.Context.Unloading += OnContextUnloading;
#else
                        AppDomain.CurrentDomain.DomainUnload += OnDomainUnload;
#endif
                        watchingUnload = true;
                    }
                }
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // A domain that goes takes its entry with it, so that later requests for its id
        // are told the domain is unknown rather than failing inside the run time.
#if NET
        private void OnContextUnloading(System.Runtime.Loader.AssemblyLoadContext context)
        {
            OnDomainUnload(context, EventArgs.Empty);
        }
#endif

        private void OnDomainUnload(object sender, EventArgs e)
        {
            try
            {
                lock (initGate)
                {
                    if (registered) AgentDirectory.Unregister(domainId, this);
                    registered = false;
                }
            }
            catch (Exception)
            {
            }
        }

        public TrelError CreateInstance(IntPtr asmName, IntPtr className, int numParams, IntPtr paramDataArray,
                                        IntPtr outParamArray, IntPtr pInstance)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pInstance, "pInstance");
                Type type = types.Resolve(HostData.RequiredText(asmName, "asmName"),
                                          HostData.RequiredText(className, "className"));
                Arg[] args = ReadArgs(numParams, paramDataArray);
                if (type.IsAbstract || type.IsInterface || type.ContainsGenericParameters)
                    throw new AgentException(ErrorCode.MemberNotFound,
                        "type " + type.FullName + " is abstract, an interface or an open generic type: it cannot be created");

                object made;
                object[] values = null;
                ConstructorInfo ctor = null;
                if (numParams == 0 && type.IsValueType)
                {
                    made = Activator.CreateInstance(type);  // a structure's implicit constructor
                }
                else
                {
                    ctor = members.Constructor(type, args);
                    values = Members.Arguments(ctor, args);
                    made = ctor.Invoke(values);
                }

                int handle = outputs.Handle(made);
                WriteResults(outParamArray, outputs, ctor, values, null, numParams);
                HostData.WriteInt32(pInstance, handle);
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError InvokeProperty(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                        IntPtr szProp, IntPtr pParam, IntPtr szPropType, int getProp)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pParam, "pParam");
                Type type;
                object target;
                Target(invokeType, asmName, className, objectInt32, out type, out target);
                string name = HostData.RequiredText(szProp, "szProp");
                PropertyInfo p = members.Property(type, name, invokeType == Static,
                                                  HostData.Text(szPropType, "szPropType"));
                if (getProp != 0)
                {
                    if (p.GetGetMethod() == null)
                        throw new AgentException(ErrorCode.AccessDenied, "property " + name + " cannot be read");
                    HalyardValue v = outputs.Value(p.GetValue(target, null));
                    HostData.WriteValue(pParam, 0, v);
                }
                else
                {
                    if (p.GetSetMethod() == null)
                        throw new AgentException(ErrorCode.AccessDenied, "property " + name + " cannot be written");
                    Arg a = Arg.Read(HostData.ReadValue(pParam, 0), table, "the value");
                    p.SetValue(target, Conversion.Convert(a, p.PropertyType, "property " + name), null);
                }
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError GetSetField(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                     IntPtr szField, IntPtr pParam, int getField)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pParam, "pParam");
                Type type;
                object target;
                Target(invokeType, asmName, className, objectInt32, out type, out target);
                string name = HostData.RequiredText(szField, "szField");
                FieldInfo f = members.Field(type, name, invokeType == Static);
                if (getField != 0)
                {
                    HalyardValue v = outputs.Value(f.GetValue(target));
                    HostData.WriteValue(pParam, 0, v);
                }
                else
                {
                    if (f.IsInitOnly || f.IsLiteral)
                        throw new AgentException(ErrorCode.AccessDenied, "field " + name + " is read-only");
                    Arg a = Arg.Read(HostData.ReadValue(pParam, 0), table, "the value");
                    f.SetValue(target, Conversion.Convert(a, f.FieldType, "field " + name));
                }
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError InvokeMethod(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                      IntPtr szMethName, int numParams, IntPtr paramTypes, IntPtr paramDataArray,
                                      IntPtr outParamArray)
        {
            // A call whose texts were resolved before goes the short way when it can.
            try
            {
                CallSite site = sites.Find(invokeType, asmName, className, szMethName, numParams, paramTypes);
                TrelError error;
                if (site != null && TryCompiled(site, objectInt32, numParams, paramDataArray, outParamArray, 0, out error))
                    return error;
            }
            catch (Exception)
            {
                // Whatever went wrong on the short way, nothing has run: the general path
                // does the call and reports what there is to report.
            }
            return InvokeResolvingMethod(invokeType, asmName, className, objectInt32, szMethName, numParams,
                                         paramTypes, paramDataArray, outParamArray);
        }

        // InvokeMethod for a caller that keeps the site numbers of the calls it has made,
        // having compared their texts itself: a call whose *pSite is a number goes straight
        // to that site; with 0 there, the site is found by the texts, which must stay as
        // they are while the caller keeps the number, and its number is written back. The
        // caller numbers its threads (`thread`, from 1; 0 for none) for the count of
        // compiled calls.
        public unsafe TrelError InvokeMethodAtSite(int* pSite, int thread, int invokeType, IntPtr asmName,
                                                   IntPtr className, int objectInt32, IntPtr szMethName,
                                                   int numParams, IntPtr paramTypes, IntPtr paramDataArray,
                                                   IntPtr outParamArray)
        {
            try
            {
                int number = pSite != null ? *pSite : 0;
                CallSite site = number > 0 ? sites.ByNumber(number)
                                           : sites.Find(invokeType, asmName, className, szMethName, numParams,
                                                        paramTypes);
                if (site != null)
                {
                    if (number <= 0 && pSite != null) *pSite = site.Number;
                    TrelError error;
                    if (TryCompiled(site, objectInt32, numParams, paramDataArray, outParamArray, thread, out error))
                        return error;
                }
            }
            catch (Exception)
            {
                // As in InvokeMethod: nothing has run, the general path does the call.
            }
            return InvokeResolvingMethod(invokeType, asmName, className, objectInt32, szMethName, numParams,
                                         paramTypes, paramDataArray, outParamArray);
        }

        // The call through the compiled invoker of the method resolved before; false when
        // the general path must make it (nothing has run then). `thread` is the caller's
        // number of its thread, or 0.
        private bool TryCompiled(CallSite site, int objectInt32, int numParams, IntPtr paramDataArray,
                                 IntPtr outParamArray, int thread, out TrelError error)
        {
            error = null;
            object target = null;
            Binding binding = null;
            if (site.IsInstance)
            {
                if (objectInt32 == 0) return false;
                target = table.Get(objectInt32);
                // A proxy's calls go through reflection, which carries them across.
                if (Home.IsProxy(target)) return false;
                binding = site.For(target);
                if (binding == null) return false;
            }
            if (numParams > 0 && paramDataArray == IntPtr.Zero) return false;
            ulong signature;
            if (!Invokers.Signature(paramDataArray, numParams, out signature)) return false;
            Invoker invoker = binding != null ? binding.For(signature, table, sites)
                                              : site.StaticInvoker(signature, table, sites);
            if (invoker == null) return false;
            try
            {
                if (!invoker(target, paramDataArray, outParamArray)) return false;
            }
            catch (Exception e)
            {
                error = TrelError.TrelErrorFromException(e);
            }
            CountCompiled(thread);
            return true;
        }

        // The compiled call of the static call at site `number` that was made last, when
        // the values at `args` are of the kinds it was made for; null otherwise (the
        // caller then goes the longer way, which decides as before).
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        internal Invoker LastStaticInvoker(int number, IntPtr args, int count)
        {
            CallSite site = sites.ByNumber(number);
            return site != null ? site.LastStaticInvoker(args, count) : null;
        }

        // One call made through a compiled invoker, by the caller's number of its thread
        // (0 for none).
        [MethodImpl(MethodImplOptions.AggressiveInlining)]
        internal void CountCompiled(int thread)
        {
            if ((uint)(thread - 1) < (uint)CountCells)
                compiledByCaller[thread * CellStride]++;  // only that thread writes its cell
            else if (thread != 0)
                Interlocked.Increment(ref compiledByCaller[0]);
            else
                CountCompiled();
        }

        private void CountCompiled()
        {
            int cell = t_countCell;
            if (cell == 0)
            {
                int given = Interlocked.Increment(ref countCellsGiven);
                cell = t_countCell = given <= CountCells ? given : -1;
            }
            if (cell > 0)
                compiledCalls[cell * CellStride]++;  // only this thread writes its cell
            else
                Interlocked.Increment(ref compiledCalls[0]);
        }

        // Calls made through a compiled invoker (for tests and diagnostics).
        public long CompiledCalls()
        {
            long sum = 0;
            for (int i = 0; i < compiledCalls.Length; i += CellStride)
                sum += Interlocked.Read(ref compiledCalls[i]) + Interlocked.Read(ref compiledByCaller[i]);
            return sum;
        }

        // Entering a call never makes it fail: a call not entered takes the general path.
        private void Remember(int invokeType, IntPtr asmName, IntPtr className, IntPtr szMethName, int numParams,
                              IntPtr paramTypes, string asm, string cls, string name, string[] typeNames, Type type,
                              MethodInfo m)
        {
            try
            {
                sites.Add(invokeType, asmName, className, szMethName, numParams, paramTypes, asm, cls, name,
                          typeNames, type, m);
            }
            catch (Exception)
            {
            }
        }

        private TrelError InvokeResolvingMethod(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                                IntPtr szMethName, int numParams, IntPtr paramTypes,
                                                IntPtr paramDataArray, IntPtr outParamArray)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                Type type;
                object target;
                string asm, cls;
                Target(invokeType, asmName, className, objectInt32, out type, out target, out asm, out cls);
                string name = HostData.RequiredText(szMethName, "szMethName");
                Arg[] args = ReadArgs(numParams, paramDataArray);
                string[] typeNames = null;
                if (paramTypes != IntPtr.Zero)
                {
                    typeNames = new string[numParams];
                    for (int i = 0; i < numParams; i++)
                        typeNames[i] = HostData.Text(HostData.ReadPointer(paramTypes, i), new ValueLabel("paramTypes[", i, "]"));
                }

                bool whatever;
                MethodInfo m = members.Method(type, name, invokeType == Static, typeNames, args, out whatever);
                object[] values = Members.Arguments(m, args);
                // The same texts name the same method whatever the arguments: next time
                // the call can go the short way, whatever this one's method does.
                if (whatever && Invokers.Covers(m) && Home.Keeps(type) && Home.Keeps(m.DeclaringType))
                    Remember(invokeType, asmName, className, szMethName, numParams, paramTypes, asm, cls, name,
                             typeNames, type, m);
                object result = m.Invoke(target, values);

                WriteResults(outParamArray, outputs, m, values, result, numParams);
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError ConvertToTrelType(IntPtr pVelkData, IntPtr pTD, IntPtr trelTypeName, IntPtr pTrelData)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pTD, "pTD");
                HostData.Require(pTrelData, "pTrelData");
                int kind = HostData.ReadInt16(pTD);
                if (kind < Kind.Int32 || kind > Kind.Array)
                    throw new AgentException(ErrorCode.BadArgument, "unknown host type kind " + kind);
                HostData.Require(pVelkData, "pVelkData");

                HalyardValue raw = HalyardValue.Of(kind);
                switch (kind)
                {
                    case Kind.Double: raw.F64 = HostData.ReadDouble(pVelkData); break;
                    case Kind.Int64: raw.I64 = HostData.ReadInt64(pVelkData); break;
                    case Kind.String:
                    case Kind.Array: raw.Text = HostData.ReadPointer(pVelkData, 0); break;
                    default: raw.I32 = HostData.ReadInt32(pVelkData); break;
                }
                Arg a = Arg.Read(raw, table, "the host value");
                string typeName = HostData.Text(trelTypeName, "trelTypeName");
                object value = typeName == null ? a.Natural()
                                                : Conversion.Convert(a, types.Resolve(null, typeName), "the host value");

                HostData.WriteInt32(pTrelData, outputs.Handle(value));
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError ConvertToVelkType(IntPtr pTrelDataObject, IntPtr pVelkData, IntPtr pTD, int bFreeData,
                                           int createCleanUpProc)
        {
            Outputs outputs = new Outputs(table);
            int handle = 0;
            bool known = false;
            try
            {
                HostData.Require(pTrelDataObject, "pTrelDataObject");
                handle = HostData.ReadInt32(pTrelDataObject);
                object o = table.Get(handle);
                known = handle != 0;
                HostData.Require(pTD, "pTD");
                HostData.Require(pVelkData, "pVelkData");
                int kind = HostData.ReadInt16(pTD);
                // An array's element kind follows its kind in the descriptor.
                int elementKind = kind == Kind.Array ? HostData.ReadInt16(pTD + 2) : Kind.Empty;
                HalyardValue v = Conversion.ToKind(o, kind, elementKind, outputs);
                switch (kind)
                {
                    case Kind.Double: HostData.WriteDouble(pVelkData, v.F64); break;
                    case Kind.Int64: HostData.WriteInt64(pVelkData, v.I64); break;
                    case Kind.String:
                    case Kind.Array: HostData.WritePointer(pVelkData, v.Text); break;
                    default: HostData.WriteInt32(pVelkData, v.I32); break;
                }
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
            finally
            {
                // The host is done with the object either way; a failed conversion must
                // not leave it a handle it has already given up.
                if (bFreeData != 0 && known) table.Remove(handle);
            }
        }

        public TrelError IsDownCastOK(int objectInt32, IntPtr szAsmName, IntPtr szTypeName, IntPtr isOK)
        {
            try
            {
                HostData.Require(isOK, "isOK");
                object o = table.Get(objectInt32);
                Type type = types.Resolve(HostData.Text(szAsmName, "szAsmName"),
                                          HostData.RequiredText(szTypeName, "szTypeName"));
                HostData.WriteInt32(isOK, type.IsInstanceOfType(o) ? 1 : 0);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

#if NET
        // Every context shares one heap: the object itself gets a handle here, whichever
        // agent holds it, and nothing about it has to be able to leave its context.
        public TrelError GetMarshaledInstance(int appDomainId, int instance, IntPtr pMarshaledInstance)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pMarshaledInstance, "pMarshaledInstance");
                object value;
                if (Owns(appDomainId))
                {
                    value = table.Get(instance);
                }
                else
                {
                    Func<int, object[]> owner = AgentDirectory.Find(appDomainId);
                    if (owner == null)
                        throw new AgentException(ErrorCode.UnknownDomain,
                                                 "no agent is known for domain id " + appDomainId);
                    // The owner may be another copy of this assembly, whose error types
                    // are not ours: its answer is plain data.
                    object[] answer = owner(instance);
                    int code = (int)answer[0];
                    if (code != 0) return new TrelError(code, (string)answer[1]);
                    value = answer[2];
                }
                HostData.WriteInt32(pMarshaledInstance, outputs.Handle(value));
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        private bool Owns(int appDomainId)
        {
            lock (initGate)
            {
                return registered && domainId == appDomainId;
            }
        }

        private Func<int, object[]> exporter;

        // What the directory holds for this agent: its objects by handle, answered as
        // {code, text, object}, so that an agent of another context can read the answer.
        // One delegate for the agent's life, so that its entry can be recognised.
        internal Func<int, object[]> Exporter
        {
            get
            {
                Func<int, object[]> e = exporter;
                if (e == null) e = Interlocked.CompareExchange(ref exporter, Export, null) ?? exporter;
                return e;
            }
        }

        private object[] Export(int instance)
        {
            try
            {
                return new object[] { 0, null, table.Get(instance) };
            }
            catch (Exception e)
            {
                TrelError error = TrelError.TrelErrorFromException(e);
                return new object[] { error.GetErrorCode(), error.GetErrorString(), null };
            }
        }
#else
        public TrelError GetMarshaledInstance(int appDomainId, int instance, IntPtr pMarshaledInstance)
        {
            Outputs outputs = new Outputs(table);
            try
            {
                HostData.Require(pMarshaledInstance, "pMarshaledInstance");
                DomainAgent owner = OwnerOf(appDomainId);
                bool crossing = Home.IsProxy(owner);
                if (crossing)
                {
                    // The object's class must be known here before it arrives: else a
                    // proxy comes typed as a bare MarshalByRefObject and a copy cannot
                    // be read at all.
                    string[] names, paths;
                    TrelError described = owner.DescribeInstance(instance, out names, out paths);
                    if (described != null) return described;
                    types.EnsureLoaded(names, paths);
                }
                object value;
                TrelError error = owner.ExportInstance(instance, crossing, out value);
                if (error != null) return error;
                HostData.WriteInt32(pMarshaledInstance, outputs.Handle(value));
                outputs.Commit();
                return null;
            }
            catch (Exception e)
            {
                outputs.Rollback();
                return TrelError.TrelErrorFromException(e);
            }
        }

        private DomainAgent OwnerOf(int appDomainId)
        {
            lock (initGate)
            {
                if (registered && domainId == appDomainId) return this;
            }
            DomainAgent owner = AgentDirectory.Find(appDomainId);
            if (owner == null)
                throw new AgentException(ErrorCode.UnknownDomain, "no agent is known for domain id " + appDomainId);
            return owner;
        }

        // The assemblies that define the class of one of this agent's objects and its
        // bases (full names and files), for an agent that is to receive the object.
        public TrelError DescribeInstance(int instance, out string[] assemblyNames, out string[] assemblyPaths)
        {
            assemblyNames = new string[0];
            assemblyPaths = new string[0];
            try
            {
                object o = table.Get(instance);
                Types.Origins(o == null ? null : o.GetType(), out assemblyNames, out assemblyPaths);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // The object behind one of this agent's handles, for another agent. When it is
        // to leave this domain it must be able to: a MarshalByRefObject goes as a proxy,
        // a serializable object as a copy.
        public TrelError ExportInstance(int instance, bool crossing, out object value)
        {
            value = null;
            try
            {
                object o = table.Get(instance);
                if (crossing && o != null && !(o is MarshalByRefObject) && !o.GetType().IsSerializable)
                    throw new AgentException(ErrorCode.NotMarshalable,
                        "an object of " + o.GetType().FullName +
                        " can leave its domain only as a MarshalByRefObject or a serializable object");
                value = o;
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

#endif

        // Gives back an array block this agent wrote to the host (a result or field value
        // of kind Array, or ConvertToVelkType's), with the handles of its Object elements.
        // A null address is nothing to free.
        public TrelError FreeArray(IntPtr array)
        {
            try
            {
                if (array != IntPtr.Zero && !table.Arrays.Free(array, table))
                    throw new AgentException(ErrorCode.BadArgument,
                        "0x" + array.ToString("x") + " is no array this agent wrote, or it was freed already");
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // Array blocks written and not yet freed (for tests and diagnostics).
        public int LiveArrays()
        {
            return table.Arrays.Count;
        }

        public TrelError FreeInstance(int instance)
        {
            try
            {
                ClosingHandle(instance);
                if (!table.Remove(instance)) throw ObjectTable.Invalid(instance);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // The type whose member is used, and the object it is used on (null for static).
        private void Target(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                            out Type type, out object target)
        {
            string asm, cls;
            Target(invokeType, asmName, className, objectInt32, out type, out target, out asm, out cls);
        }

        // The same, with the assembly and class names as decoded.
        private void Target(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                            out Type type, out object target, out string asm, out string cls)
        {
            asm = HostData.Text(asmName, "asmName");
            cls = HostData.Text(className, "className");
            if (invokeType == Static)
            {
                if (cls == null) throw new AgentException(ErrorCode.BadArgument, "a static member needs className");
                type = types.Resolve(asm, cls);
                target = null;
                return;
            }
            if (invokeType != Instance)
                throw new AgentException(ErrorCode.BadArgument,
                    "invokeType " + invokeType + " is neither 0 (instance) nor 1 (static)");
            target = table.GetTarget(objectInt32);
            if (cls == null)
            {
                type = target.GetType();
                return;
            }
            // A named class (a base class or an interface) chooses whose member is used.
            type = types.Resolve(asm, cls);
            if (!type.IsInstanceOfType(target))
                throw new AgentException(ErrorCode.BadArgument,
                    "object " + objectInt32 + " (" + target.GetType().FullName + ") is not a " + type.FullName);
        }

        private Arg[] ReadArgs(int numParams, IntPtr paramDataArray)
        {
            if (numParams < 0) throw new AgentException(ErrorCode.BadArgument, "numParams is negative");
            if (numParams > 0) HostData.Require(paramDataArray, "paramDataArray");
            Arg[] args = new Arg[numParams];
            for (int i = 0; i < numParams; i++)
                args[i] = Arg.Read(HostData.ReadValue(paramDataArray, i), table, new ValueLabel("argument ", i + 1, null));
            return args;
        }

        // [0] the return value, then each parameter: its value after the call for a
        // ref/out parameter, Empty for one passed by value. With no array given nothing
        // is made: a text or handle the host never sees could never be released.
        private static void WriteResults(IntPtr outParamArray, Outputs outputs, MethodBase m, object[] values,
                                         object result, int numParams)
        {
            if (outParamArray == IntPtr.Zero) return;
            HalyardValue[] results = new HalyardValue[1 + numParams];
            MethodInfo method = m as MethodInfo;
            results[0] = method != null && method.ReturnType != typeof(void) ? outputs.Value(result)
                                                                             : HalyardValue.Of(Kind.Empty);
            ParameterInfo[] ps = m != null ? m.GetParameters() : new ParameterInfo[0];
            for (int i = 0; i < numParams; i++)
                results[1 + i] = i < ps.Length && ps[i].ParameterType.IsByRef ? outputs.Value(values[i])
                                                                              : HalyardValue.Of(Kind.Empty);
            for (int i = 0; i < results.Length; i++) HostData.WriteValue(outParamArray, i, results[i]);
        }
    }
}
