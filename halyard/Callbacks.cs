// .NET calling the host back: a host function behind a delegate of any delegate type,
// or behind a handler of an event. The delegate is a small compiled method per delegate
// type that boxes its arguments and hands them to the binding, which writes them as host
// values, calls the host function, and converts what it wrote back to the return type.
//
// A binding lives until it is revoked (its delegate's handle closed, its handler
// removed, its domain freed). Revoking waits for the calls under way on other threads;
// after it, the delegate throws ObjectDisposedException (a removed handler of a void
// event does nothing) and the host is never reached, so a host function is never
// called once its owner has let it go.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;
using System.Runtime.InteropServices;
#if !NET
using System.Runtime.Serialization;
#endif
using System.Text;
using System.Threading;

namespace Halyard
{
    // A host function's failure: its status, and the message it wrote (or one saying the
    // status). What a .NET caller wraps it in, the host still sees its message.
    [Serializable]
    public class HostCallbackException : Exception
    {
        public int Status { get; private set; }

        public HostCallbackException(int status, string message)
            : base(string.IsNullOrEmpty(message) ? "the host function failed with status " + status : message)
        {
            Status = status;
        }

#if !NET
        protected HostCallbackException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Status = info.GetInt32("Halyard.Status");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Halyard.Status", Status);
        }
#endif

        // The host function's failure anywhere in an exception's chain of inner ones.
        internal static HostCallbackException Within(Exception e)
        {
            for (int depth = 0; e != null && depth < 64; depth++, e = e.InnerException)
            {
                HostCallbackException own = e as HostCallbackException;
                if (own != null) return own;
            }
            return null;
        }
    }

    // The host's function, as TrelCallbackFn declares it. On .NET it is called through
    // the pointer itself: a marshalling delegate of a type of a collectible context
    // would keep that context from unloading.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate int HostFunction(IntPtr context, int argc, IntPtr args, IntPtr result, IntPtr message,
                                       int messageSize);

    // One host function with its context, behind one delegate.
    public sealed class CallbackBinding
    {
        internal const int MessageSize = 1024;

#if NET
        private readonly IntPtr function;
#else
        private readonly HostFunction function;
#endif
        private readonly IntPtr context;
        private readonly ObjectTable table;
        private readonly Callbacks owner;
        private readonly Type returnType;
        private readonly bool argumentsAsObjects;  // an event handler's: every argument a handle
        private readonly object gate = new object();
        private volatile bool revoked;
        private int inFlight;

        // The bindings whose host function the thread is calling, innermost last.
        [ThreadStatic] private static List<CallbackBinding> running;

        internal CallbackBinding(IntPtr fn, IntPtr context, ObjectTable table, Callbacks owner, Type returnType,
                                 bool argumentsAsObjects)
        {
#if NET
            function = fn;
#else
            function = (HostFunction)Marshal.GetDelegateForFunctionPointer(fn, typeof(HostFunction));
#endif
            this.context = context;
            this.table = table;
            this.owner = owner;
            this.returnType = returnType;
            this.argumentsAsObjects = argumentsAsObjects;
        }

        internal Callbacks Owner
        {
            get { return owner; }
        }

        // Called by the delegate's compiled method with its arguments; answers the result
        // as the delegate's return type (null for void).
        public unsafe object Invoke(object[] args)
        {
            if (revoked) return Gone();
            Interlocked.Increment(ref inFlight);
            List<CallbackBinding> frames = running;
            if (frames == null) running = frames = new List<CallbackBinding>(4);
            frames.Add(this);
            try
            {
                // Counted first, checked after: a revocation either sees this call or this
                // call sees it.
                if (revoked) return Gone();
                int argc = args.Length;
                HalyardValue* values = stackalloc HalyardValue[argc == 0 ? 1 : argc];
                Made[] made = null;
                for (int i = 0; i < argc; i++)
                {
                    object o = args[i];
                    HalyardValue v;
                    if (o == null)
                    {
                        // An event handler's null sender is still an Object: the handle 0.
                        v = HalyardValue.Of(argumentsAsObjects ? Kind.Object : Kind.Empty);
                    }
                    else if (o is int && !argumentsAsObjects)
                    {
                        v = HalyardValue.Of(Kind.Int32);
                        v.I32 = (int)o;
                    }
                    else
                    {
                        Made m;
                        if (argumentsAsObjects)
                        {
                            m = new Made();
                            v = HalyardValue.Of(Kind.Object);
                            v.I32 = m.Handle = table.Add(o);
                        }
                        else
                        {
                            v = Outputs.Make(o, table, out m);
                        }
                        if (m.Text != IntPtr.Zero || m.Handle != 0 || m.Block != IntPtr.Zero)
                        {
                            if (made == null) made = new Made[argc];
                            made[i] = m;
                        }
                    }
                    values[i] = v;
                }
                HalyardValue result = HalyardValue.Of(Kind.Empty);
                byte* message = stackalloc byte[MessageSize];
                message[0] = 0;
                int status;
                object answer = null;
                Exception failure = null;
                try
                {
#if NET
                    status = ((delegate* unmanaged[Cdecl]<IntPtr, int, IntPtr, IntPtr, IntPtr, int, int>)function)(
                        context, argc, (IntPtr)values, (IntPtr)(&result), (IntPtr)message, MessageSize);
#else
                    status = function(context, argc, (IntPtr)values, (IntPtr)(&result), (IntPtr)message, MessageSize);
#endif
                    // Read before the borrowed handles go: a host may answer with one of them.
                    if (status == 0 && returnType != typeof(void))
                    {
                        try
                        {
                            Arg a = Arg.Read(result, table, "the host function's result");
                            answer = Conversion.Convert(a, returnType, "the host function's result");
                        }
                        catch (Exception e)
                        {
                            failure = e;
                        }
                    }
                }
                finally
                {
                    // The host only borrowed them.
                    if (made != null)
                        for (int i = 0; i < made.Length; i++) made[i].Release(table);
                }
                if (status != 0)
                {
                    message[MessageSize - 1] = 0;
                    failure = new HostCallbackException(status, MessageOf(message));
                }
                if (failure == null) return answer;
                if (!NothingAbove()) throw failure;
                return Dropped(failure);
            }
            finally
            {
                frames.RemoveAt(frames.Count - 1);
                Interlocked.Decrement(ref inFlight);
                if (revoked)
                    lock (gate) Monitor.PulseAll(gate);
            }
        }

        // Whether .NET called the delegate at the root of a thread of its own (a thread's
        // start, a pool work item, a System.Threading.Timer's callback), with no code above
        // that could receive a failure: the run time ends the process for an exception
        // that leaves such a thread. Asked only when the host function has failed.
        private static bool NothingAbove()
        {
            Assembly core = typeof(object).Assembly;
            System.Diagnostics.StackFrame[] frames = new System.Diagnostics.StackTrace(1, false).GetFrames();
            if (frames == null) return false;
            foreach (System.Diagnostics.StackFrame frame in frames)
            {
                MethodBase m = frame.GetMethod();
                Type t = m == null ? null : m.DeclaringType;
                if (t == null || t == typeof(CallbackBinding)) continue;  // the delegate's own compiled method
                string ns = t.Namespace ?? "";
                if (t.Assembly != core || !(ns == "System.Threading" || ns.StartsWith("System.Threading.", StringComparison.Ordinal)))
                    return false;
            }
            return true;
        }

        // A failure nothing in .NET would receive is said on standard error and dropped: the
        // delegate answers its return type's default, and the process goes on.
        private object Dropped(Exception failure)
        {
            try
            {
                Console.Error.WriteLine("capstan: a host function failed where nothing in .NET receives the failure "
                                        + "(a thread's first call), so it was dropped: " + failure.Message);
            }
            catch (Exception)
            {
            }
            return DefaultAnswer();
        }

        private static unsafe string MessageOf(byte* message)
        {
            int length = 0;
            while (length < MessageSize && message[length] != 0) length++;
            if (length == 0) return null;
            // Whatever the host wrote is shown; malformed bytes become replacement marks.
            return new UTF8Encoding(false, false).GetString(message, length);
        }

        // What a call after the revocation gets. A removed handler is still reached through
        // a copy of its event's invocation list taken before the removal (every raising
        // takes one): it does nothing, as a handler removed a moment earlier would have,
        // so that the raising code and the handlers after it in that copy go on. A delegate
        // whose handle was closed, or a handler that must answer a value, says so.
        // At the root of a thread of .NET's own (a System.Threading.Timer still ticking after
        // its delegate's handle was closed) nothing would receive the exception but the run
        // time, which would end the process: the call does nothing there too.
        private object Gone()
        {
            if (argumentsAsObjects && returnType == typeof(void)) return null;
            if (NothingAbove()) return DefaultAnswer();
            throw Released();
        }

        private object DefaultAnswer()
        {
            return returnType == typeof(void) || !returnType.IsValueType ? null : Activator.CreateInstance(returnType);
        }

        private static ObjectDisposedException Released()
        {
            return new ObjectDisposedException("host function",
                "the host function behind this delegate was released (its handle closed, its event handler "
                + "removed or its domain freed)");
        }

        // No call reaches the host after this returns. Calls under way on other threads
        // are waited for; the calling thread's own (a host function that lets its own
        // binding go) run on to their end.
        internal void Revoke()
        {
            revoked = true;
            Thread.MemoryBarrier();
            int own = OnThisThread(this);
            lock (gate)
            {
                while (Read(ref inFlight) > own) Monitor.Wait(gate, 50);
            }
        }

        private static int Read(ref int value)
        {
            return Interlocked.CompareExchange(ref value, 0, 0);
        }

        private static int OnThisThread(CallbackBinding binding)
        {
            List<CallbackBinding> frames = running;
            if (frames == null) return 0;
            int n = 0;
            foreach (CallbackBinding b in frames)
                if (b == binding) n++;
            return n;
        }

        // Whether the calling thread is inside a host function of one of `owner`'s bindings.
        internal static bool InsideOf(Callbacks owner)
        {
            List<CallbackBinding> frames = running;
            if (frames == null) return false;
            foreach (CallbackBinding b in frames)
                if (b.owner == owner) return true;
            return false;
        }
    }

    // Makes delegates of a delegate type that call a binding: one compiled method per
    // type, of the delegate's parameters after the binding, bound to each binding in turn.
    internal static class DelegateFactory
    {
        private static readonly Dictionary<Type, DynamicMethod> methods = new Dictionary<Type, DynamicMethod>();
        private static readonly MethodInfo invoke = typeof(CallbackBinding).GetMethod("Invoke");

        // The delegate type's Invoke, after checking that a host function can serve it.
        public static MethodInfo Signature(Type type)
        {
            if (!typeof(MulticastDelegate).IsAssignableFrom(type) || type == typeof(MulticastDelegate))
                throw new AgentException(ErrorCode.BadArgument, type.FullName + " is no delegate type");
            if (type.ContainsGenericParameters)
                throw new AgentException(ErrorCode.BadArgument,
                    "the delegate type " + type.FullName + " is an open generic type: name its type arguments");
            MethodInfo m = type.GetMethod("Invoke");
            if (m == null) throw new AgentException(ErrorCode.BadArgument, type.FullName + " has no Invoke method");
            foreach (ParameterInfo p in m.GetParameters())
            {
                if (p.ParameterType.IsByRef)
                    throw new AgentException(ErrorCode.BadArgument,
                        "the delegate type " + type.FullName + " takes parameter '" + p.Name +
                        "' by reference (ref or out): a host function cannot serve it");
                if (p.ParameterType.IsPointer)
                    throw new AgentException(ErrorCode.BadArgument,
                        "the delegate type " + type.FullName + " takes parameter '" + p.Name +
                        "' as a pointer: a host function cannot serve it");
            }
            if (m.ReturnType.IsByRef || m.ReturnType.IsPointer)
                throw new AgentException(ErrorCode.BadArgument,
                    "the delegate type " + type.FullName + " returns a reference or a pointer: a host function cannot serve it");
            return m;
        }

        public static Delegate Make(Type type, CallbackBinding binding)
        {
            DynamicMethod dm;
            lock (methods)
            {
                if (!methods.TryGetValue(type, out dm))
                {
                    dm = Compile(type, Signature(type));
                    // Types of a context that can go are not kept (Home.Keeps).
                    if (Home.Keeps(type)) methods.Add(type, dm);
                }
            }
            return dm.CreateDelegate(type, binding);
        }

        private static DynamicMethod Compile(Type type, MethodInfo signature)
        {
            ParameterInfo[] ps = signature.GetParameters();
            Type[] parameters = new Type[ps.Length + 1];
            parameters[0] = typeof(CallbackBinding);
            for (int i = 0; i < ps.Length; i++) parameters[i + 1] = ps[i].ParameterType;
            DynamicMethod dm = new DynamicMethod("HostCallback", signature.ReturnType, parameters,
                                                 typeof(CallbackBinding), true);
            ILGenerator il = dm.GetILGenerator();
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldc_I4, ps.Length);
            il.Emit(OpCodes.Newarr, typeof(object));
            for (int i = 0; i < ps.Length; i++)
            {
                il.Emit(OpCodes.Dup);
                il.Emit(OpCodes.Ldc_I4, i);
                il.Emit(OpCodes.Ldarg, (short)(i + 1));
                if (ps[i].ParameterType.IsValueType) il.Emit(OpCodes.Box, ps[i].ParameterType);
                il.Emit(OpCodes.Stelem_Ref);
            }
            il.Emit(OpCodes.Call, invoke);
            Type r = signature.ReturnType;
            if (r == typeof(void))
                il.Emit(OpCodes.Pop);
            else if (r.IsValueType)
                il.Emit(OpCodes.Unbox_Any, r);
            else
                il.Emit(OpCodes.Castclass, r);
            il.Emit(OpCodes.Ret);
            return dm;
        }
    }

    // One agent's callbacks: the delegates it made, by the handle it gave for each, and
    // the event handlers it added, by cookie.
    internal sealed class Callbacks
    {
        private sealed class Handler
        {
            public EventInfo Event;
            public object Target;
            public Delegate Delegate;
            public CallbackBinding Binding;
        }

        private readonly object gate = new object();
        private readonly Dictionary<int, CallbackBinding> delegates = new Dictionary<int, CallbackBinding>();
        private readonly Dictionary<int, Handler> handlers = new Dictionary<int, Handler>();
        private bool closed;  // revoked for good: the domain is going

        public CallbackBinding Bind(IntPtr fn, IntPtr context, ObjectTable table, MethodInfo signature,
                                    bool argumentsAsObjects)
        {
            return new CallbackBinding(fn, context, table, this, signature.ReturnType, argumentsAsObjects);
        }

        public void AddDelegate(int handle, CallbackBinding binding)
        {
            lock (gate)
            {
                if (closed) throw Closed();
                delegates.Add(handle, binding);
            }
        }

        // The binding behind a delegate handle being closed, taken out; null for any other
        // handle.
        public CallbackBinding TakeDelegate(int handle)
        {
            lock (gate)
            {
                CallbackBinding b;
                if (!delegates.TryGetValue(handle, out b)) return null;
                delegates.Remove(handle);
                return b;
            }
        }

        public int AddHandler(EventInfo ev, object target, Delegate d, CallbackBinding binding)
        {
            Handler h = new Handler { Event = ev, Target = target, Delegate = d, Binding = binding };
            int cookie;
            lock (gate)
            {
                if (closed) throw Closed();
                do
                {
                    cookie = HandleBank.Reserve(1);
                } while (handlers.ContainsKey(cookie));
                handlers.Add(cookie, h);
            }
            try
            {
                ev.AddEventHandler(target, d);
            }
            catch (Exception)
            {
                lock (gate) handlers.Remove(cookie);
                throw;
            }
            return cookie;
        }

        // False for a cookie that names no handler.
        public bool RemoveHandler(int cookie)
        {
            Handler h;
            lock (gate)
            {
                if (!handlers.TryGetValue(cookie, out h)) return false;
                handlers.Remove(cookie);
            }
            try
            {
                h.Event.RemoveEventHandler(h.Target, h.Delegate);
            }
            finally
            {
                h.Binding.Revoke();
            }
            return true;
        }

        // Every binding revoked and every handler removed; none can be added afterwards.
        public void RevokeAll()
        {
            List<Handler> hs;
            List<CallbackBinding> ds;
            lock (gate)
            {
                closed = true;
                hs = new List<Handler>(handlers.Values);
                ds = new List<CallbackBinding>(delegates.Values);
                handlers.Clear();
            }
            foreach (Handler h in hs)
            {
                try
                {
                    h.Event.RemoveEventHandler(h.Target, h.Delegate);
                }
                catch (Exception)
                {
                    // Revoked all the same: it can never reach the host.
                }
            }
            foreach (Handler h in hs) h.Binding.Revoke();
            foreach (CallbackBinding b in ds) b.Revoke();
        }

        public int Count
        {
            get
            {
                lock (gate) return delegates.Count + handlers.Count;
            }
        }

        private static AgentException Closed()
        {
            return new AgentException(ErrorCode.DomainUnloaded, "the domain's callbacks were revoked: it is being freed");
        }
    }

    public partial class DomainAgent
    {
        private readonly Callbacks callbacks = new Callbacks();

        // A delegate of `delegateType` that calls the host function `fn` with `context`; its
        // handle goes to *pInstance. Closing that handle (FreeInstance) revokes it.
        public TrelError CreateDelegate(IntPtr asmName, IntPtr delegateType, IntPtr fn, IntPtr context,
                                        IntPtr pInstance)
        {
            try
            {
                HostData.Require(pInstance, "pInstance");
                if (fn == IntPtr.Zero)
                    throw new AgentException(ErrorCode.BadArgument, "no host function given (fn is null)");
                Type type = types.Resolve(HostData.RequiredText(asmName, "asmName"),
                                          HostData.RequiredText(delegateType, "delegateType"));
                MethodInfo signature = DelegateFactory.Signature(type);
                CallbackBinding binding = callbacks.Bind(fn, context, table, signature, false);
                Delegate d = DelegateFactory.Make(type, binding);
                int handle = table.Add(d);
                try
                {
                    callbacks.AddDelegate(handle, binding);
                }
                catch (Exception)
                {
                    table.Remove(handle);
                    throw;
                }
                HostData.WriteInt32(pInstance, handle);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // `fn` as a handler of the public event `eventName` of an object or a class (named
        // as InvokeProperty names them); the cookie that removes it goes to *pCookie.
        public TrelError AddEventHandler(int invokeType, IntPtr asmName, IntPtr className, int objectInt32,
                                         IntPtr eventName, IntPtr fn, IntPtr context, IntPtr pCookie)
        {
            try
            {
                HostData.Require(pCookie, "pCookie");
                if (fn == IntPtr.Zero)
                    throw new AgentException(ErrorCode.BadArgument, "no host function given (fn is null)");
                Type type;
                object target;
                Target(invokeType, asmName, className, objectInt32, out type, out target);
                string name = HostData.RequiredText(eventName, "eventName");
                BindingFlags scope = BindingFlags.Public | (invokeType == Static ? BindingFlags.Static : BindingFlags.Instance);
                EventInfo ev = type.GetEvent(name, scope);
                if (ev == null)
                    throw new AgentException(ErrorCode.MemberNotFound,
                        "type " + type.FullName + " has no public " + (invokeType == Static ? "static" : "instance") +
                        " event '" + name + "'");
                Type handlerType = ev.EventHandlerType;
                MethodInfo signature = DelegateFactory.Signature(handlerType);
                CallbackBinding binding = callbacks.Bind(fn, context, table, signature, true);
                Delegate d = DelegateFactory.Make(handlerType, binding);
                int cookie;
                try
                {
                    cookie = callbacks.AddHandler(ev, target, d, binding);
                }
                catch (TargetInvocationException e)
                {
                    binding.Revoke();
                    throw new TargetInvocationException(e.InnerException ?? e);
                }
                HostData.WriteInt32(pCookie, cookie);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        public TrelError RemoveEventHandler(int cookie)
        {
            try
            {
                if (!callbacks.RemoveHandler(cookie))
                    throw new AgentException(ErrorCode.InvalidHandle, "no event handler has cookie " + cookie);
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // Before the domain goes: every handler removed, every delegate revoked, and the
        // calls under way on other threads ended. Refused (nothing revoked) on a thread
        // that is inside one of this agent's host functions: the domain would go under it.
        public TrelError RevokeCallbacks()
        {
            try
            {
                if (CallbackBinding.InsideOf(callbacks))
                    throw new CannotUnloadAppDomainException(
                        "the calling thread is inside a host function called from this domain; the domain was not "
                        + "unloaded and its id stays valid");
                callbacks.RevokeAll();
                return null;
            }
            catch (Exception e)
            {
                return TrelError.TrelErrorFromException(e);
            }
        }

        // Delegates and event handlers not yet let go (for tests and diagnostics).
        public int LiveCallbacks()
        {
            return callbacks.Count;
        }

        // Closing a delegate's own handle revokes it, once its calls on other threads end.
        private void ClosingHandle(int instance)
        {
            CallbackBinding b = callbacks.TakeDelegate(instance);
            if (b != null) b.Revoke();
        }
    }
}
