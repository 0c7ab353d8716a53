<%@ WebService Language="C#" Class="ZvPeer.ZidoVoreduService" %>
