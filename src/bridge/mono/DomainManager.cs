// Pairs an application domain made for a panel with the domain agent living in it.
// The agent is held as an object so that any assembly named Halyard can serve.
using System;

public class DomainManager : MarshalByRefObject
{
    private AppDomain m_pAppDomain;
    private object m_pAgent;
    // The library's direct way to the agent inside the domain (a native address), or 0.
    private long m_pDirect;

    // The default agent, in the library's own domain: made at first need, never released.
    public static object gDefaultDomainAgent;

    // The library reads the default agent through this at every call: the run time's
    // own reading of a static field from native code keeps native memory each time.
    internal static object GetDefaultAgent()
    {
        return gDefaultDomainAgent;
    }

    public DomainManager(AppDomain pDom, object pAgent)
    {
        m_pAppDomain = pDom;
        m_pAgent = pAgent;
    }

    public AppDomain GetDomain()
    {
        return m_pAppDomain;
    }

    internal object GetAgent()
    {
        return m_pAgent;
    }

    // The library reads both fields in place at every call; these serve managed code.
    internal long GetDirect()
    {
        return m_pDirect;
    }

    internal void SetDirect(long direct)
    {
        m_pDirect = direct;
    }
}
