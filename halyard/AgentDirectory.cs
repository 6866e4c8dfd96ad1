// Where agents find each other: the data of the process's default application domain,
// which every domain can reach. Each agent given a domain id enters itself there under
// that id; the agent of the default domain enters itself under 0.
//
// On .NET the data is the process's, shared by every load context. An agent of another
// context is another copy of this assembly, whose types are not ours, so an entry holds
// only a delegate of the core library's types (the agent's Exporter).
#if NET
using System;

namespace Halyard
{
    internal static class AgentDirectory
    {
        private const string Prefix = "Halyard.Agent.";

        private static string Key(int domainId)
        {
            return Prefix + domainId;
        }

        // The one object every copy of the agent sees, to order changes to the entries.
        private static AppDomain Data
        {
            get { return AppDomain.CurrentDomain; }
        }

        public static void Register(int domainId, DomainAgent agent)
        {
            lock (Data) Data.SetData(Key(domainId), agent.Exporter);
        }

        public static void RegisterIfAbsent(int domainId, DomainAgent agent)
        {
            lock (Data)
            {
                if (Data.GetData(Key(domainId)) == null) Data.SetData(Key(domainId), agent.Exporter);
            }
        }

        public static void Unregister(int domainId, DomainAgent agent)
        {
            lock (Data)
            {
                if (ReferenceEquals(Data.GetData(Key(domainId)), agent.Exporter)) Data.SetData(Key(domainId), null);
            }
        }

        public static Func<int, object[]> Find(int domainId)
        {
            return Data.GetData(Key(domainId)) as Func<int, object[]>;
        }
    }
}
#else
using System;
using System.Reflection;
using System.Runtime.Remoting;

namespace Halyard
{
    internal static class AgentDirectory
    {
        private const string Prefix = "Halyard.Agent.";
        private static AppDomain root;  // per domain, as every static is

        private static string Key(int domainId)
        {
            return Prefix + domainId;
        }

        // The default domain: the current one, or a remoting proxy to it. A child domain
        // has no public way there, so this run time's own accessors are used.
        internal static AppDomain Root()
        {
            AppDomain known = root;
            if (known != null) return known;
            AppDomain current = AppDomain.CurrentDomain;
            AppDomain found = current.IsDefaultAppDomain() ? current : ReachRoot();
            if (found == null)
                throw new AgentException(ErrorCode.Unexpected,
                    "the default application domain cannot be reached from '" + current.FriendlyName + "'");
            root = found;
            return found;
        }

        private static AppDomain ReachRoot()
        {
            const BindingFlags Hidden = BindingFlags.NonPublic | BindingFlags.Static;
            PropertyInfo defaultDomain = typeof(AppDomain).GetProperty("DefaultDomain", Hidden);
            if (defaultDomain != null)
            {
                AppDomain d = defaultDomain.GetValue(null, null) as AppDomain;
                if (d != null) return d;
            }
            // The same thing in two steps: the raw root domain object, then a proxy for it
            // (the raw object must not be used from here: it belongs to the other domain).
            MethodInfo getRoot = typeof(AppDomain).GetMethod("getRootDomain", Hidden);
            MethodInfo proxy = typeof(RemotingServices).GetMethod("GetDomainProxy", Hidden);
            if (getRoot == null || proxy == null) return null;
            object raw = getRoot.Invoke(null, null);
            return raw == null ? null : proxy.Invoke(null, new object[] { raw }) as AppDomain;
        }

        public static void Register(int domainId, DomainAgent agent)
        {
            Root().SetData(Key(domainId), agent);
        }

        // Enters the agent under `domainId` unless another agent is there already.
        public static void RegisterIfAbsent(int domainId, DomainAgent agent)
        {
            AppDomain r = Root();
            if (r.GetData(Key(domainId)) == null) r.SetData(Key(domainId), agent);
        }

        // Removes the entry only while it still names this agent: a later domain may
        // have been given the same id.
        public static void Unregister(int domainId, DomainAgent agent)
        {
            AppDomain r = Root();
            if (ReferenceEquals(r.GetData(Key(domainId)), agent)) r.SetData(Key(domainId), null);
        }

        // The agent entered under `domainId` (a proxy when it lives in another domain),
        // or null.
        public static DomainAgent Find(int domainId)
        {
            return Root().GetData(Key(domainId)) as DomainAgent;
        }
    }
}
#endif
